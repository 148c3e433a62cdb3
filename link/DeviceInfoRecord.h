#pragma once
// The 31-byte "JTC" reply of a device, kept exactly as received.

#include <cstdint>
#include <string>

constexpr int kDeviceInfoSize = 31;

// Field offsets inside the record.
constexpr int kRecordVersionMajor = 3;
constexpr int kRecordVersionMinor = 4;
constexpr int kRecordAddress = 5;
constexpr int kRecordNetmask = 9;
constexpr int kRecordMac = 13;
constexpr int kAddressSize = 4;
constexpr int kMacSize = 6;

struct DeviceInfoRecord {
    std::uint8_t bytes[kDeviceInfoSize];
};
static_assert(sizeof(DeviceInfoRecord) == kDeviceInfoSize);

// Version 0.0 is what a device reports from its boot loader.
bool IsInBootLoader(const DeviceInfoRecord& record);
// The MAC address is the identity of a device.
bool IsSameDevice(const DeviceInfoRecord& a, const DeviceInfoRecord& b);
// Whether the address (bytes 5-8) can be a device's own: not 0.x.x.x (a 0
// first octet would switch the upgrade's source filter off), not multicast or
// above, and not the broadcast address of the record's own netmask. Anything
// else would carry the upgrade's messages to every device of the segment.
bool NamesUnicastAddress(const DeviceInfoRecord& record);

std::string MacText(const DeviceInfoRecord& record);
std::string VersionText(const DeviceInfoRecord& record);
std::string AddressText(const DeviceInfoRecord& record);
std::string NetmaskText(const DeviceInfoRecord& record);
