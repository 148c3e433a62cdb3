// Feeds discovery replies to the record cutting in slices, the way the
// discovery tick does: each slice (at most one 1,024-byte read) lands after
// the carried-over tail in the 8,192-byte buffer, then the buffer is cut.
// Checks the cutting against a plain model of the rule, and what it promises
// whatever the rule: a short tail, "JTC" records naming a unicast address, one
// record per MAC address, each record a piece of what was fed.
//
// Input: slices, each a 16-bit little-endian length (taken modulo 1,025)
// followed by that many bytes.

#include "FuzzCheck.h"
#include "RecordCutter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kBufferSize = kRecordBufferSize;
constexpr int kReadSize = kDiscoveryReadSize;

using Record = std::array<std::uint8_t, kDeviceInfoSize>;

// The unicast rule bit by bit: first octet 1 to 223, and unless the netmask
// clears fewer than two bits, not every clear bit set in the address.
bool ModelUnicast(const Record& r)
{
    const int first = r[kRecordAddress];
    if (first == 0 || first >= 224)
        return false;
    int hostBits = 0;
    bool allHostBitsSet = true;
    for (int bit = 0; bit < 32; ++bit) {
        const int octet = bit / 8;
        const int mask = 0x80 >> (bit % 8);
        if (r[static_cast<std::size_t>(kRecordNetmask + octet)] & mask)
            continue;
        ++hostBits;
        allHostBitsSet = allHostBitsSet && (r[static_cast<std::size_t>(kRecordAddress + octet)] & mask);
    }
    return hostBits < 2 || !allHostBitsSet;
}

// The rule in its plainest form: a byte queue cut 31 bytes at a time.
class Model {
public:
    void Feed(const std::uint8_t* bytes, int count)
    {
        m_pending.insert(m_pending.end(), bytes, bytes + count);
        std::size_t at = 0;
        for (; at + kDeviceInfoSize <= m_pending.size(); at += kDeviceInfoSize) {
            Record r;
            std::copy_n(m_pending.begin() + static_cast<std::ptrdiff_t>(at), kDeviceInfoSize, r.begin());
            if (r[0] != 'J' || r[1] != 'T' || r[2] != 'C') {
                m_pending.clear();
                return;
            }
            if (!ModelUnicast(r))
                continue;
            const bool known = std::any_of(m_kept.begin(), m_kept.end(), [&](const Record& k) {
                return std::equal(k.begin() + kRecordMac, k.begin() + kRecordMac + kMacSize, r.begin() + kRecordMac);
            });
            if (!known)
                m_kept.push_back(r);
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const std::vector<std::uint8_t>& Pending() const { return m_pending; }
    const std::vector<Record>& Kept() const { return m_kept; }

private:
    std::vector<std::uint8_t> m_pending;
    std::vector<Record> m_kept;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly the dialog's size, so a write past it is caught.
    const auto buffer = std::make_unique<std::uint8_t[]>(kBufferSize);
    int length = 0;
    DeviceList devices;
    Model model;
    std::vector<std::uint8_t> stream; // everything fed so far

    std::size_t at = 0;
    while (at + 2 <= size) {
        const int wanted = (data[at] | data[at + 1] << 8) % (kReadSize + 1);
        at += 2;
        const int count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(wanted), size - at));
        const std::uint8_t* slice = data + at;
        at += static_cast<std::size_t>(count);

        // As the tick does; the tail left is short, so a whole read fits.
        Expect(count <= kBufferSize - length);
        std::memcpy(buffer.get() + length, slice, static_cast<std::size_t>(count));
        length += count;
        const std::size_t keptBefore = devices.size();
        CutDeviceRecords(buffer.get(), length, devices);
        stream.insert(stream.end(), slice, slice + count);
        model.Feed(slice, count);

        Expect(length >= 0 && length < kDeviceInfoSize);
        Expect(static_cast<std::size_t>(length) == model.Pending().size());
        Expect(std::equal(model.Pending().begin(), model.Pending().end(), buffer.get()));
        Expect(devices.size() == model.Kept().size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const std::uint8_t* r = devices[i]->bytes;
            Expect(std::equal(model.Kept()[i].begin(), model.Kept()[i].end(), r));
            Expect(r[0] == 'J' && r[1] == 'T' && r[2] == 'C');
            Expect(NamesUnicastAddress(*devices[i]));
            if (i < keptBefore)
                continue; // checked when it was added
            for (std::size_t j = 0; j < i; ++j)
                Expect(!IsSameDevice(*devices[j], *devices[i]));
            Expect(memmem(stream.data(), stream.size(), r, kDeviceInfoSize) != nullptr);
        }
    }
    return 0;
}
