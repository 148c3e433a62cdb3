#pragma once
// An IPv4 datagram socket whose readiness arrives as messages of the
// user-interface thread's event loop.

#include <cstdint>
#include <memory>

class QSocketNotifier;

// Notification events of AsyncSelect.
namespace SocketEvent {
constexpr long Read = 0x01;
constexpr long Write = 0x02;
constexpr long OutOfBand = 0x04;
constexpr long Accept = 0x08;
constexpr long Connect = 0x10;
constexpr long Close = 0x20;
constexpr long All = 0x3F;
} // namespace SocketEvent

// The error code of a failed call, as the socket service numbers it.
constexpr int kSocketErrorInvalidArgument = 10022;
constexpr int kSocketErrorMessageTooLong = 10040;

class CAsyncSocket {
public:
    CAsyncSocket();
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // An IPv4 datagram socket, protocol 0.
    bool Socket();
    // Registers for notifications on the calling (user-interface) thread and
    // makes the socket non-blocking.
    bool AsyncSelect(long events);
    // Binds `port` on every local address.
    bool Bind(unsigned port);
    // The socket-level broadcast option: 0 on success, -1 on failure.
    int SetBroadcast(bool enable);

    // One datagram to `host` (dotted address or host name) and `port`; with no
    // host, to the limited broadcast address out of every network port that
    // can broadcast. Bytes sent, or -1.
    int SendTo(const void* data, int length, unsigned port, const char* host = nullptr, int flags = 0);

    // One datagram, never waiting. The sender's address comes out in
    // `senderAddress` (first octet first). A datagram longer than `capacity`
    // is consumed and reported as an error (-1), none of its bytes kept.
    // Returns the byte count, 0 for an empty datagram, or -1.
    int ReceiveFrom(void* buffer, int capacity, std::uint8_t senderAddress[4], std::uint16_t* senderPort = nullptr);

    // Whether a datagram waits, without waiting for one.
    bool HasPendingData() const;

    void ShutDownSending();
    void Close();

    // The error of the last failed call of this thread.
    static int GetLastError();

    virtual void OnReceive(int errorCode);
    virtual void OnSend(int errorCode);
    virtual void OnOutOfBandData(int errorCode);
    virtual void OnAccept(int errorCode);
    virtual void OnConnect(int errorCode);
    virtual void OnClose(int errorCode);

private:
    int SendToEveryBroadcastPort(const void* data, int length, unsigned port, int flags);

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> readNotifier_;
};
