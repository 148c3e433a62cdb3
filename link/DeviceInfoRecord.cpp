#include "DeviceInfoRecord.h"

#include <cstdio>
#include <cstring>

namespace {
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
