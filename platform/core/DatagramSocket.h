#pragma once
// An IPv4 datagram socket on the system's sockets, never waiting: the part of
// the socket layer that needs no event loop, so a program without windows can
// use it too.

#include <cstdint>
#include <string>

// The error code of a failed call, as the socket service numbers it.
constexpr int kSocketErrorInvalidArgument = 10022;
constexpr int kSocketErrorMessageTooLong = 10040;

class DatagramSocket {
public:
    DatagramSocket();
    virtual ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }

    // An IPv4 datagram socket, protocol 0.
    bool Socket();
    // Makes every call on the socket return at once.
    bool SetNonBlocking();
    // Binds `port` on every local address.
    bool Bind(unsigned port);
    // The socket-level broadcast option: 0 on success, -1 on failure.
    int SetBroadcast(bool enable);

    // One datagram to `host` (dotted address or host name) and `port`; with no
    // host, to the limited broadcast address out of every network port that
    // can broadcast, or only out of `BroadcastInterface` when one is set.
    // Bytes sent, or -1.
    int SendTo(const void* data, int length, unsigned port, const char* host = nullptr, int flags = 0);
    // One datagram to an IPv4 address given first octet first.
    int SendToAddress(const void* data, int length, unsigned port, const std::uint8_t address[4], int flags = 0);

    // Limits broadcasts to one network port; empty means every port. False
    // when no port of that name can broadcast.
    bool SetBroadcastInterface(const std::string& name);

    // One datagram, never waiting. The sender's address comes out in
    // `senderAddress` (first octet first). A datagram longer than `capacity`
    // is consumed and reported as an error (-1), none of its bytes kept.
    // Returns the byte count, 0 for an empty datagram, or -1.
    int ReceiveFrom(void* buffer, int capacity, std::uint8_t senderAddress[4], std::uint16_t* senderPort = nullptr);

    // Whether a datagram waits, without waiting for one.
    bool HasPendingData() const;
    // Waits at most `timeoutMs` for a datagram; true when one waits.
    bool WaitReadable(int timeoutMs) const;

    void ShutDownSending();
    void Close();

    // The error of the last failed call of this thread.
    static int GetLastError();
    // The system's words for an error code of this layer.
    static std::string ErrorText(int code);
    // Whether `code` says another socket holds the address and port.
    static bool IsAddressInUse(int code);

private:
    int SendToEveryBroadcastPort(const void* data, int length, unsigned port, int flags);

    int fd_ = -1;
    std::string broadcastInterface_;
};
