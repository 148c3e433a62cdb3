#include "Targets.h"

#include "HexDigits.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {
constexpr std::size_t kMacTextLength = 3 * kMacSize - 1;
constexpr int kLargestVersionPart = 255;

const char* const kNotFound = "not found";
const char* const kSameAddress = "has the IP address of another target; the two cannot be told apart on one port";

std::optional<std::array<std::uint8_t, kMacSize>> ParseMac(std::string_view text)
{
    if (text.size() != kMacTextLength)
        return std::nullopt;
    const char separator = text[2];
    if (separator != ':' && separator != '-')
        return std::nullopt;
    std::array<std::uint8_t, kMacSize> mac{};
    for (std::size_t i = 0; i < kMacSize; ++i) {
        const std::size_t at = 3 * i;
        if (i > 0 && text[at - 1] != separator)
            return std::nullopt;
        const int high = HexDigitValue(static_cast<unsigned char>(text[at]));
        const int low = HexDigitValue(static_cast<unsigned char>(text[at + 1]));
        if (high < 0 || low < 0)
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

std::optional<Ipv4> ParseAddress(std::string_view text)
{
    const std::string copy(text);
    in_addr parsed{};
    if (inet_pton(AF_INET, copy.c_str(), &parsed) != 1)
        return std::nullopt;
    const Ipv4 address = ntohl(parsed.s_addr);
    // The discovery's rule for a device's own address, with no netmask known.
    DeviceInfoRecord record{};
    for (int i = 0; i < kAddressSize; ++i) {
        record.bytes[kRecordAddress + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
        record.bytes[kRecordNetmask + i] = 0xFF;
    }
    if (!NamesUnicastAddress(record))
        return std::nullopt;
    return address;
}

bool Names(const DeviceName& name, const FoundDevice& device)
{
    if (name.mac)
        return std::memcmp(name.mac->data(), device.record.bytes + kRecordMac, kMacSize) == 0;
    return name.address &&
           (*name.address == ToIpv4(device.record.bytes + kRecordAddress) || *name.address == device.sender);
}
} // namespace

std::optional<DeviceName> ParseDeviceName(std::string_view text)
{
    DeviceName name;
    name.text = std::string(text);
    if ((name.mac = ParseMac(text)))
        return name;
    if ((name.address = ParseAddress(text)))
        return name;
    return std::nullopt;
}

std::optional<FirmwareVersion> ParseVersion(std::string_view text)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    FirmwareVersion version;
    for (auto [part, value] :
         {std::pair{text.substr(0, dot), &version.major}, {text.substr(dot + 1), &version.minor}}) {
        const char* end = part.data() + part.size();
        const auto [stop, error] = std::from_chars(part.data(), end, *value);
        if (part.empty() || error != std::errc() || stop != end || *value < 0 || *value > kLargestVersionPart)
            return std::nullopt;
    }
    return version;
}

bool Reports(const DeviceInfoRecord& record, const FirmwareVersion& version)
{
    return record.bytes[kRecordVersionMajor] == version.major && record.bytes[kRecordVersionMinor] == version.minor;
}

bool MacLess(const DeviceInfoRecord& a, const DeviceInfoRecord& b)
{
    return std::memcmp(a.bytes + kRecordMac, b.bytes + kRecordMac, kMacSize) < 0;
}

Selection SelectTargets(const std::vector<FoundDevice>& found, const std::vector<DeviceName>& names,
                        const std::optional<FirmwareVersion>& unlessVersion)
{
    Selection selection;
    std::vector<DeviceInfoRecord> chosen;
    if (names.empty()) {
        for (const auto& device : found)
            chosen.push_back(device.record);
    } else {
        for (const auto& name : names) {
            const auto match =
                std::find_if(found.begin(), found.end(), [&](const FoundDevice& d) { return Names(name, d); });
            if (match == found.end()) {
                selection.failed.push_back({std::nullopt, name.text, kNotFound});
                continue;
            }
            // The same device named twice, by MAC and by address say, is one target.
            const bool twice = std::any_of(chosen.begin(), chosen.end(),
                                           [&](const DeviceInfoRecord& c) { return IsSameDevice(c, match->record); });
            if (!twice)
                chosen.push_back(match->record);
        }
    }
    std::sort(chosen.begin(), chosen.end(), MacLess);
    for (const auto& record : chosen) {
        if (unlessVersion && Reports(record, *unlessVersion)) {
            selection.skipped.push_back({record, {}, "already " + VersionText(record)});
            continue;
        }
        const bool sameAddress = std::any_of(selection.targets.begin(), selection.targets.end(), [&](const auto& t) {
            return std::memcmp(t.bytes + kRecordAddress, record.bytes + kRecordAddress, kAddressSize) == 0;
        });
        if (sameAddress)
            selection.failed.push_back({record, {}, kSameAddress});
        else
            selection.targets.push_back(record);
    }
    return selection;
}
