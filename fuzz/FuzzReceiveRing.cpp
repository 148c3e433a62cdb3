// Drives the receive ring with random appends, takes and clears and compares
// every count and every byte with a plain model: a growing byte vector with
// the same capacity and the same rule that a datagram that does not fit is
// dropped whole.
//
// Input: a list of operations, each an opcode byte, a repeat byte and a
// 16-bit argument. One full-datagram operation appends up to 256 KB, so a few
// of them fill the ring and wrap it.

#include "FuzzCheck.h"
#include "ReceiveRing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Datagram contents are windows of one pseudo-random block, so that a byte
// taken from the wrong place shows.
constexpr int kPatternSize = 1 << 16;
const std::uint8_t* Pattern()
{
    static const auto bytes = [] {
        auto b = std::make_unique<std::uint8_t[]>(kPatternSize + kMaxDatagramSize);
        std::uint32_t x = 0x9E3779B9u;
        for (int i = 0; i < kPatternSize + kMaxDatagramSize; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x >> 24);
        }
        return b;
    }();
    return bytes.get();
}

// Takes land at the end of this block, so a write past the count asked for
// is caught; it holds more than the whole ring.
constexpr int kDestinationSize = kReceiveRingSize + kMaxDatagramSize;
std::uint8_t* Destination()
{
    static const auto block = std::make_unique<std::uint8_t[]>(kDestinationSize);
    return block.get();
}

class Model {
public:
    int Unread() const { return static_cast<int>(m_bytes.size() - m_head); }
    bool Append(const std::uint8_t* data, int count)
    {
        if (count < 0 || count > kReceiveRingCapacity - Unread())
            return false;
        m_bytes.insert(m_bytes.end(), data, data + count);
        return true;
    }
    const std::uint8_t* Front() const { return m_bytes.data() + m_head; }
    void Drop(int count)
    {
        m_head += static_cast<std::size_t>(count);
        if (m_head > static_cast<std::size_t>(kReceiveRingSize)) {
            m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
    }
    void Clear()
    {
        m_bytes.clear();
        m_head = 0;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_head = 0;
};

class Harness {
public:
    void Append(int count)
    {
        const std::uint8_t* data = Pattern() + m_patternOffset;
        m_patternOffset = (m_patternOffset + 7919) % kPatternSize;
        const bool expected = m_model.Append(data, count);
        Expect(m_ring.Append(count == 0 ? nullptr : data, count) == expected);
        if (expected && count > 0) {
            m_writeIndex = (m_writeIndex + count) % kReceiveRingSize;
            m_moved += count;
        }
        Check();
    }

    // Appends full datagrams until one is dropped: the ring is then full to
    // within one datagram.
    void Fill()
    {
        for (int i = 0; i <= kReceiveRingSize / kMaxDatagramSize && !Exhausted(); ++i) {
            const int before = m_model.Unread();
            Append(kMaxDatagramSize);
            if (m_model.Unread() == before) {
                Expect(before > kReceiveRingCapacity - kMaxDatagramSize);
                return;
            }
        }
    }

    void Take(int count)
    {
        // More than the ring holds asks for everything; no need to go higher.
        count = std::min(count, kDestinationSize);
        const int expected = count <= 0 ? 0 : std::min(count, m_model.Unread());
        std::uint8_t* destination = count > 0 ? Destination() + (kDestinationSize - count) : nullptr;
        const int taken = m_ring.Take(destination, count);
        Expect(taken == expected);
        if (taken > 0) {
            Expect(std::memcmp(destination, m_model.Front(), static_cast<std::size_t>(taken)) == 0);
            m_model.Drop(taken);
            m_readIndex = (m_readIndex + taken) % kReceiveRingSize;
            m_moved += taken;
        }
        Check();
    }

    void Clear()
    {
        m_ring.Clear();
        m_model.Clear();
        m_readIndex = m_writeIndex = 0;
        Check();
    }

    // Distances to the ring's end from where its indices stand, so that
    // slices can be made to straddle it.
    int ToWriteEnd() const { return kReceiveRingSize - m_writeIndex; }
    int ToReadEnd() const { return kReceiveRingSize - m_readIndex; }
    // Bytes moved per input are bounded, to keep one run short.
    bool Exhausted() const { return m_moved >= 4'000'000; }

private:
    void Check() const
    {
        const int unread = m_model.Unread();
        Expect(m_ring.Unread() == unread);
        Expect(m_ring.IsEmpty() == (unread == 0));
        Expect((m_writeIndex - m_readIndex + kReceiveRingSize) % kReceiveRingSize == unread);
    }

    ReceiveRing m_ring;
    Model m_model;
    int m_patternOffset = 0;
    int m_writeIndex = 0;
    int m_readIndex = 0;
    long long m_moved = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Harness h;
    for (std::size_t at = 0; at + 4 <= size && !h.Exhausted(); at += 4) {
        const int op = data[at];
        const int repeat = 1 + data[at + 1];
        const int argument = data[at + 2] | data[at + 3] << 8;
        const int small = argument % (kMaxDatagramSize + 1);
        const int nearEnd = argument % 2001 - 1000; // -1000..1000
        for (int r = 0; r < repeat && !h.Exhausted(); ++r) {
            switch (op % 16) {
            case 0:
            case 1:
            case 2: h.Append(kMaxDatagramSize); break;
            case 3: h.Append(small); break;
            case 4: {
                // A datagram that ends past the ring's end, when one can.
                const int size = h.ToWriteEnd() + nearEnd;
                h.Append(size >= 0 && size <= kMaxDatagramSize ? size : kMaxDatagramSize);
                break;
            }
            case 5: h.Fill(); break;
            case 6:
            case 7: h.Take(argument % 4097); break;
            case 8: h.Take(h.ToReadEnd() + nearEnd); break;
            case 9:
                h.Take(argument * 16); // up to the whole ring
                break;
            case 10: h.Take(kReceiveRingSize + argument); break;
            case 11:
                h.Append(-1 - argument);
                h.Take(-argument);
                break;
            case 12: h.Clear(); break;
            default:
                h.Append(kMaxDatagramSize);
                h.Take(small);
                break;
            }
        }
    }
    return 0;
}
