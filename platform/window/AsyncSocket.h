#pragma once
// An IPv4 datagram socket whose readiness arrives as messages of the
// user-interface thread's event loop.

#include "DatagramSocket.h"

#include <memory>

class QSocketNotifier;

class CAsyncSocket : public DatagramSocket {
public:
    CAsyncSocket();
    ~CAsyncSocket() override;

    // Makes the socket non-blocking and calls OnReceive on the calling
    // (user-interface) thread's event loop whenever a datagram waits.
    bool NotifyWhenReadable();

    void Close();

    virtual void OnReceive(int errorCode);

private:
    std::unique_ptr<QSocketNotifier> readNotifier_;
};
