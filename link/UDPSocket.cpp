/*
 * Binds one UDP socket and drains waiting datagrams from accepted senders into a mutex-guarded
 * ring; Read and Available take in waiting datagrams themselves when the ring is empty.
 */
#include "UDPSocket.h"

#include "Protocol.h"

#include <cstring>

CUDPSocket::CUDPSocket() = default;

CUDPSocket::~CUDPSocket()
{
    ShutDownSending();
    Close();
}

int CUDPSocket::Create(unsigned localPort)
{
    bool ok = Socket() && NotifyWhenReadable();
    // A failed bind leaves no socket; its error is kept for the caller.
    if (ok && !Bind(localPort)) {
        Close();
        ok = false;
    }
    m_created = ok;
    m_creationError = ok ? 0 : GetLastError();
    return SetBroadcast(true);
}

bool CUDPSocket::Accepts(const std::uint8_t sender[4]) const
{
    if (SourceFilter[0] == 0)
        return true;
    return std::memcmp(sender, SourceFilter, 4) == 0;
}

bool CUDPSocket::IsRingEmpty()
{
    std::lock_guard guard(m_lock);
    return m_ring.IsEmpty();
}

void CUDPSocket::OnReceive(int)
{
    std::lock_guard guard(m_lock);
    std::uint8_t datagram[kMaxDatagramSize];
    std::uint8_t sender[4];
    for (;;) {
        // Loops until ReceiveFrom returns 0 or -1, so one call drains every queued datagram; an
        // oversize datagram returns -1 and also ends the loop.
        const int n = ReceiveFrom(datagram, kMaxDatagramSize, sender);
        if (n <= 0)
            break;
        // A datagram that does not fit whole is dropped whole.
        if (Accepts(sender))
            m_ring.Append(datagram, n);
    }
}

int CUDPSocket::Read(std::uint8_t* destination, int count)
{
    if (count <= 0)
        return 0;
    // The emptiness check locks and unlocks before OnReceive, which takes the lock itself;
    // std::mutex is not recursive, so holding it across that call would deadlock.
    if (IsRingEmpty())
        OnReceive(0);
    std::lock_guard guard(m_lock);
    return m_ring.TakeTerminated(destination, count);
}

int CUDPSocket::Available()
{
    if (IsRingEmpty())
        OnReceive(0);
    std::lock_guard guard(m_lock);
    return m_ring.Unread();
}

void CUDPSocket::FlushReceive()
{
    std::lock_guard guard(m_lock);
    m_ring.Clear();
}

void CUDPSocket::SendToDevice(const char* address, const std::uint8_t* data, int size)
{
    // Every datagram goes to kDevicePort, 3000, with no flags.
    SendTo(data, size, kDevicePort, address, 0);
}
