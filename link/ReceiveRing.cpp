/*
 * A fixed circular byte buffer: Append writes at the write index, Take reads from the read index,
 * and both wrap modulo the size, so equal indices mean empty.
 */
#include "ReceiveRing.h"

#include <algorithm>
#include <cstring>

ReceiveRing::ReceiveRing(int size)
    : m_size(std::max(size, 2)),
      m_bytes(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(m_size)))
{
}

int ReceiveRing::Unread() const
{
    const int unread = m_writeIndex - m_readIndex;
    // Example: size 10, write index 2, read index 8 gives -6, plus 10 is 4 unread.
    return unread >= 0 ? unread : unread + m_size;
}

bool ReceiveRing::Append(const std::uint8_t* data, int count)
{
    if (count <= 0)
        return count == 0;
    if (count > Capacity() - Unread())
        return false;
    const int first = std::min(count, m_size - m_writeIndex);
    std::memcpy(m_bytes.get() + m_writeIndex, data, static_cast<std::size_t>(first));
    // The second copy carries the part that wraps to the start; it copies nothing when the whole
    // run fit before the end.
    std::memcpy(m_bytes.get(), data + first, static_cast<std::size_t>(count - first));
    m_writeIndex = (m_writeIndex + count) % m_size;
    return true;
}

int ReceiveRing::Take(std::uint8_t* destination, int count)
{
    int copied = 0;
    while (copied < count && !IsEmpty()) {
        const int run = std::min({count - copied, Unread(), m_size - m_readIndex});
        std::memcpy(destination + copied, m_bytes.get() + m_readIndex, static_cast<std::size_t>(run));
        copied += run;
        m_readIndex = (m_readIndex + run) % m_size;
    }
    return copied;
}

int ReceiveRing::TakeTerminated(std::uint8_t* destination, int count)
{
    const int copied = Take(destination, count);
    if (copied < count)
        destination[copied] = 0;
    return copied;
}

void ReceiveRing::Clear()
{
    m_readIndex = 0;
    m_writeIndex = 0;
}
