#include "UDPSocket.h"

#include <algorithm>
#include <cstring>

CUDPSocket::CUDPSocket() : m_ring(std::make_unique_for_overwrite<std::uint8_t[]>(kReceiveRingSize)) {}

CUDPSocket::~CUDPSocket()
{
    ShutDownSending();
    Close();
}

int CUDPSocket::Create(unsigned localPort)
{
    bool ok = Socket() && AsyncSelect(SocketEvent::All);
    // A failed bind leaves no socket; its error stays the last one.
    if (ok && !Bind(localPort)) {
        Close();
        ok = false;
    }
    m_created = ok;
    return SetBroadcast(true);
}

bool CUDPSocket::Accepts(const std::uint8_t sender[4]) const
{
    if (SourceFilter[0] == 0)
        return true;
    return std::memcmp(sender, SourceFilter, 4) == 0;
}

int CUDPSocket::UnreadLocked() const
{
    const int unread = m_writeIndex - m_readIndex;
    return unread >= 0 ? unread : unread + kReceiveRingSize;
}

bool CUDPSocket::IsRingEmpty()
{
    std::lock_guard guard(m_lock);
    return m_writeIndex == m_readIndex;
}

void CUDPSocket::OnReceive(int)
{
    std::lock_guard guard(m_lock);
    std::uint8_t datagram[kMaxDatagramSize];
    std::uint8_t sender[4];
    for (;;) {
        const int n = ReceiveFrom(datagram, kMaxDatagramSize, sender);
        if (n <= 0)
            break;
        if (!Accepts(sender))
            continue;
        // A datagram that does not fit whole is dropped whole: unread bytes
        // are never overwritten.
        if (n > kReceiveRingCapacity - UnreadLocked())
            continue;
        const int first = std::min(n, kReceiveRingSize - m_writeIndex);
        std::memcpy(m_ring.get() + m_writeIndex, datagram, static_cast<std::size_t>(first));
        std::memcpy(m_ring.get(), datagram + first, static_cast<std::size_t>(n - first));
        m_writeIndex = (m_writeIndex + n) % kReceiveRingSize;
    }
}

int CUDPSocket::Read(std::uint8_t* destination, int count)
{
    if (count <= 0)
        return 0;
    if (IsRingEmpty())
        OnReceive(0);
    int copied = 0;
    {
        std::lock_guard guard(m_lock);
        while (copied < count && m_readIndex != m_writeIndex) {
            const int run = std::min({count - copied, UnreadLocked(), kReceiveRingSize - m_readIndex});
            std::memcpy(destination + copied, m_ring.get() + m_readIndex, static_cast<std::size_t>(run));
            copied += run;
            m_readIndex = (m_readIndex + run) % kReceiveRingSize;
        }
    }
    if (copied < count)
        destination[copied] = 0;
    return copied;
}

int CUDPSocket::Available()
{
    if (IsRingEmpty())
        OnReceive(0);
    std::lock_guard guard(m_lock);
    return UnreadLocked();
}

void CUDPSocket::FlushReceive()
{
    std::lock_guard guard(m_lock);
    m_readIndex = 0;
    m_writeIndex = 0;
}
