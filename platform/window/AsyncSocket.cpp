#include "AsyncSocket.h"

#include <QSocketNotifier>

CAsyncSocket::CAsyncSocket() = default;

CAsyncSocket::~CAsyncSocket()
{
    Close();
}

// Only readability is watched: a datagram socket is nearly always writable and
// knows no connections, so other events would never carry news.
bool CAsyncSocket::NotifyWhenReadable()
{
    if (!SetNonBlocking())
        return false;
    // Qt wants one notifier per descriptor: the old one goes first.
    readNotifier_.reset();
    readNotifier_ = std::make_unique<QSocketNotifier>(Descriptor(), QSocketNotifier::Read);
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, readNotifier_.get(), [this] {
        // A poll may have taken the datagram since the notification was queued.
        if (HasPendingData())
            OnReceive(0);
    });
    return true;
}

void CAsyncSocket::Close()
{
    readNotifier_.reset();
    DatagramSocket::Close();
}

void CAsyncSocket::OnReceive(int) {}
