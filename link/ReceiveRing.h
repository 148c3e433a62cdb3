#pragma once
// The endpoint's receive buffer: the bytes of accepted datagrams, in arrival
// order, read back by count as one stream. One block, allocated once: the
// endpoint's is kReceiveRingSize; a headless session sizes its own for the
// little it holds at a time.

#include <cstdint>
#include <memory>

constexpr int kReceiveRingSize = 1'000'000;
// The largest datagram the endpoint keeps; longer ones leave nothing here.
constexpr int kMaxDatagramSize = 1000;
// Equal indices mean empty, so the ring shows one byte less than its size.
constexpr int kReceiveRingCapacity = kReceiveRingSize - 1;

class ReceiveRing {
public:
    explicit ReceiveRing(int size = kReceiveRingSize);

    // The most bytes it holds unread.
    int Capacity() const { return m_size - 1; }

    bool IsEmpty() const { return m_writeIndex == m_readIndex; }
    int Unread() const;
    // Stores all `count` bytes, or none when they do not fit: unread bytes
    // are never overwritten.
    bool Append(const std::uint8_t* data, int count);
    // Copies up to `count` bytes out; returns how many.
    int Take(std::uint8_t* destination, int count);
    // Take, with a 0 byte after the copied ones when fewer than `count` came,
    // as an endpoint's Read promises (`destination` holds count + 1 bytes).
    int TakeTerminated(std::uint8_t* destination, int count);
    void Clear();

private:
    int m_size;
    std::unique_ptr<std::uint8_t[]> m_bytes;
    int m_readIndex = 0;
    int m_writeIndex = 0;
};
