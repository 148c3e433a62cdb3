#pragma once
// A device's "JTC" record as the wizard receives it, built for tests.

#include "DeviceInfoRecord.h"

#include <array>
#include <cstdint>
#include <cstring>

using Ipv4Bytes = std::array<std::uint8_t, kAddressSize>;
using MacBytes = std::array<std::uint8_t, kMacSize>;

// Bytes 19 to 30 stay zero.
inline DeviceInfoRecord MakeDeviceRecord(std::uint8_t major, std::uint8_t minor, const Ipv4Bytes& address,
                                         const MacBytes& mac, const Ipv4Bytes& netmask = {255, 255, 255, 0})
{
    DeviceInfoRecord record{};
    std::memcpy(record.bytes, "JTC", 3);
    record.bytes[kRecordVersionMajor] = major;
    record.bytes[kRecordVersionMinor] = minor;
    std::memcpy(record.bytes + kRecordAddress, address.data(), address.size());
    std::memcpy(record.bytes + kRecordNetmask, netmask.data(), netmask.size());
    std::memcpy(record.bytes + kRecordMac, mac.data(), mac.size());
    return record;
}
