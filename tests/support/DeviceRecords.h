#pragma once
// A device's "JTC" record as the wizard receives it, built for tests, and
// the one a veldsim device answers with.

#include "DeviceInfoRecord.h"
#include "Protocol.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using Ipv4Bytes = std::array<std::uint8_t, kAddressSize>;
using MacBytes = std::array<std::uint8_t, kMacSize>;
// Bytes 19 to 30, which the wizard keeps but never reads.
constexpr int kRecordExtra = kRecordMac + kMacSize;
using ExtraBytes = std::array<std::uint8_t, kDeviceInfoSize - kRecordExtra>;

// first, first + 1, ...: extra bytes that show whether they travel with a record.
inline ExtraBytes CountingExtra(std::uint8_t first)
{
    ExtraBytes extra{};
    for (std::size_t i = 0; i < extra.size(); ++i)
        extra[i] = static_cast<std::uint8_t>(first + i);
    return extra;
}

inline DeviceInfoRecord MakeDeviceRecord(std::uint8_t major, std::uint8_t minor, const Ipv4Bytes& address,
                                         const MacBytes& mac, const Ipv4Bytes& netmask = {255, 255, 255, 0},
                                         const ExtraBytes& extra = {})
{
    DeviceInfoRecord record{};
    std::memcpy(record.bytes, kDeviceInfoMagic.data(), kMagicSize);
    record.bytes[kRecordVersionMajor] = major;
    record.bytes[kRecordVersionMinor] = minor;
    std::memcpy(record.bytes + kRecordAddress, address.data(), address.size());
    std::memcpy(record.bytes + kRecordNetmask, netmask.data(), netmask.size());
    std::memcpy(record.bytes + kRecordMac, mac.data(), mac.size());
    std::memcpy(record.bytes + kRecordExtra, extra.data(), extra.size());
    return record;
}

// "10.77.0.5" as its four bytes; throws std::invalid_argument for anything else.
inline Ipv4Bytes ParseIpv4(const std::string& text)
{
    Ipv4Bytes bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) != 1)
        throw std::invalid_argument("not an IPv4 address: '" + text + "'");
    return bytes;
}

// What a veldsim device given only its address answers a query with: mask
// 255.255.255.0, MAC 02:00 and the four address bytes, no extra bytes.
inline DeviceInfoRecord VeldsimRecord(const std::string& address, int major, int minor)
{
    const Ipv4Bytes ip = ParseIpv4(address);
    return MakeDeviceRecord(static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor), ip,
                            {0x02, 0x00, ip[0], ip[1], ip[2], ip[3]});
}

inline std::vector<std::uint8_t> RecordBytes(const DeviceInfoRecord& record)
{
    return {record.bytes, record.bytes + kDeviceInfoSize};
}

// The record a datagram carries: exactly 31 bytes that start with "JTC".
inline std::optional<DeviceInfoRecord> RecordOf(const std::vector<std::uint8_t>& datagram)
{
    if (datagram.size() != static_cast<std::size_t>(kDeviceInfoSize) ||
        std::memcmp(datagram.data(), kDeviceInfoMagic.data(), kMagicSize) != 0)
        return std::nullopt;
    DeviceInfoRecord record{};
    std::memcpy(record.bytes, datagram.data(), kDeviceInfoSize);
    return record;
}
