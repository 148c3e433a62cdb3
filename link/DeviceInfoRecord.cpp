#include "DeviceInfoRecord.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace {
// 224.0.0.0 and up: multicast, reserved, and the limited broadcast.
constexpr std::uint32_t kFirstNonUnicastOctet = 224;

std::uint32_t Ipv4(const std::uint8_t* b)
{
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::string DottedQuad(const std::uint8_t* b)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}
} // namespace

bool IsInBootLoader(const DeviceInfoRecord& record)
{
    return record.bytes[kRecordVersionMajor] == 0 && record.bytes[kRecordVersionMinor] == 0;
}

bool IsSameDevice(const DeviceInfoRecord& a, const DeviceInfoRecord& b)
{
    return std::memcmp(a.bytes + kRecordMac, b.bytes + kRecordMac, kMacSize) == 0;
}

// The host part is every bit the netmask leaves clear, so a non-contiguous
// mask (255.255.0.255, say) still names one broadcast address: all of those
// bits set. A mask of 31 or 32 set bits, contiguous or not, leaves no room for
// one; a /31's two addresses are both hosts.
bool NamesUnicastAddress(const DeviceInfoRecord& record)
{
    const std::uint32_t address = Ipv4(record.bytes + kRecordAddress);
    const std::uint32_t firstOctet = address >> 24;
    if (firstOctet == 0 || firstOctet >= kFirstNonUnicastOctet)
        return false;
    const std::uint32_t host = ~Ipv4(record.bytes + kRecordNetmask);
    if (std::popcount(host) < 2)
        return true;
    return (address & host) != host;
}

std::string MacText(const DeviceInfoRecord& record)
{
    const std::uint8_t* m = record.bytes + kRecordMac;
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

std::string VersionText(const DeviceInfoRecord& record)
{
    char text[8];
    std::snprintf(text, sizeof text, "%d.%d", record.bytes[kRecordVersionMajor], record.bytes[kRecordVersionMinor]);
    return text;
}

std::string AddressText(const DeviceInfoRecord& record)
{
    return DottedQuad(record.bytes + kRecordAddress);
}

std::string NetmaskText(const DeviceInfoRecord& record)
{
    return DottedQuad(record.bytes + kRecordNetmask);
}
