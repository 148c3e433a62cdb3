#pragma once
// An IPv4 datagram socket whose readiness arrives as messages of the
// user-interface thread's event loop.

#include "DatagramSocket.h"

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

class CAsyncSocket : public DatagramSocket {
public:
    CAsyncSocket();
    ~CAsyncSocket() override;

    // Registers for notifications on the calling (user-interface) thread and
    // makes the socket non-blocking.
    bool AsyncSelect(long events);

    void Close();

    virtual void OnReceive(int errorCode);
    virtual void OnSend(int errorCode);
    virtual void OnOutOfBandData(int errorCode);
    virtual void OnAccept(int errorCode);
    virtual void OnConnect(int errorCode);
    virtual void OnClose(int errorCode);

private:
    std::unique_ptr<QSocketNotifier> readNotifier_;
};
