#include "AsyncSocket.h"

#include <QSocketNotifier>

CAsyncSocket::CAsyncSocket() = default;

CAsyncSocket::~CAsyncSocket()
{
    Close();
}

// Only readability is watched: a datagram socket is nearly always writable and
// knows no connections, so the other events would never carry news.
bool CAsyncSocket::AsyncSelect(long events)
{
    if (!SetNonBlocking())
        return false;
    readNotifier_.reset();
    if (events & SocketEvent::Read) {
        readNotifier_ = std::make_unique<QSocketNotifier>(Descriptor(), QSocketNotifier::Read);
        QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, readNotifier_.get(), [this] {
            // A poll may have taken the datagram since the notification was queued.
            if (HasPendingData())
                OnReceive(0);
        });
    }
    return true;
}

void CAsyncSocket::Close()
{
    readNotifier_.reset();
    DatagramSocket::Close();
}

void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}
