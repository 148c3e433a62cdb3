/*
 * Turns operator text into device names and firmware versions, and decides which discovered
 * devices an upgrade run will touch. SelectTargets resolves each name through Named, drops a
 * device named twice, and sorts the candidates by MAC. It then sends each one to skipped (already
 * at the version), failed (heard from another address, or reporting the IP address of an earlier
 * target) or targets. Names that match no device, or more than one, go to failed before any device
 * is sorted.
 */
#include "Targets.h"

#include "HexDigits.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {
// Six two-digit pairs with one separator in each gap: 3 * 6 - 1 = 17 characters.
constexpr std::size_t kMacTextLength = 3 * kMacSize - 1;
// A part must fit the single byte a record reports it in, or Reports could never match it.
constexpr int kLargestVersionPart = 255;

const char* const kNotFound = "not found";
const char* const kSameAddress = "has the IP address of another target; the two cannot be told apart on one port";
// kTwoReport is used when several records report the named address; kTwoAnswer when the match fell
// back to the address replies came from.
const char* const kTwoReport = "two devices report this address; name it by MAC";
const char* const kTwoAnswer = "two devices answer from this address; name it by MAC";

std::optional<std::array<std::uint8_t, kMacSize>> ParseMac(std::string_view text)
{
    if (text.size() != kMacTextLength)
        return std::nullopt;
    // The separator is taken from index 2 and required in every later gap, so text mixing ':' and
    // '-' is refused.
    const char separator = text[2];
    if (separator != ':' && separator != '-')
        return std::nullopt;
    std::array<std::uint8_t, kMacSize> mac{};
    for (std::size_t i = 0; i < kMacSize; ++i) {
        // Pair i starts at 3 * i: pair 2 at index 6, with its separator at index 5.
        const std::size_t at = 3 * i;
        if (i > 0 && text[at - 1] != separator)
            return std::nullopt;
        const int high = HexDigitValue(static_cast<unsigned char>(text[at]));
        const int low = HexDigitValue(static_cast<unsigned char>(text[at + 1]));
        if (high < 0 || low < 0)
            return std::nullopt;
        // For example "a7": high 10, low 7, byte 167.
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

std::optional<Ipv4> ParseAddress(std::string_view text)
{
    // inet_pton needs a NUL-terminated string, which a string_view does not promise.
    const std::string copy(text);
    in_addr parsed{};
    if (inet_pton(AF_INET, copy.c_str(), &parsed) != 1)
        return std::nullopt;
    // inet_pton yields network byte order; after ntohl the first dotted part is the top byte.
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

Ipv4 RecordAddress(const DeviceInfoRecord& record)
{
    return ToIpv4(record.bytes + kRecordAddress);
}

// Sessions send to the address a record reports and hear only replies from
// there, so a device answering from another can never be heard.
std::optional<std::string> AnswersElsewhere(const FoundDevice& device)
{
    if (device.sender == RecordAddress(device.record))
        return std::nullopt;
    return "answers from " + Ipv4Text(device.sender) + " but reports " + AddressText(device.record) +
           "; an upgrade needs its replies from the address it reports";
}

// The devices a name stands for: by MAC, or by the address a record reports,
// as the wizard knows them; failing that, by the address a reply came from,
// so that such a device is refused by name rather than not found.
std::vector<const FoundDevice*> Named(const DeviceName& name, const std::vector<FoundDevice>& found, bool& bySender)
{
    std::vector<const FoundDevice*> matches;
    // Reset so that the caller learns which pass produced the matches.
    bySender = false;
    for (const auto& device : found) {
        // A MAC name matches by MAC only, never by address; an address name matches the address a
        // record reports.
        const bool hit = name.mac ? std::memcmp(name.mac->data(), device.record.bytes + kRecordMac, kMacSize) == 0
                                  : name.address && *name.address == RecordAddress(device.record);
        if (hit)
            matches.push_back(&device);
    }
    // The sender pass runs only for an address name that matched no reported address; a MAC name
    // that matched nothing returns empty.
    if (!matches.empty() || !name.address)
        return matches;
    bySender = true;
    for (const auto& device : found)
        if (device.sender == *name.address)
            matches.push_back(&device);
    return matches;
}
} // namespace

// The MAC form is tried first. The typed text is kept for messages, and text that is neither form
// yields nothing.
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
    // Splits at the first dot; any later dot stays in the minor part, where from_chars stops
    // before it and the stop check refuses it. "2.10" gives 2 and 10; "2.", "2.x", "-1.0" and
    // "256.0" all fail.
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
    // True only when both bytes match; 2.1 does not match a device at 2.10.
    return record.bytes[kRecordVersionMajor] == version.major && record.bytes[kRecordVersionMinor] == version.minor;
}

bool MacLess(const DeviceInfoRecord& a, const DeviceInfoRecord& b)
{
    // memcmp compares unsigned bytes in order, so this is the MAC's numeric order with the first
    // byte most significant.
    return std::memcmp(a.bytes + kRecordMac, b.bytes + kRecordMac, kMacSize) < 0;
}

Selection SelectTargets(const std::vector<FoundDevice>& found, const std::vector<DeviceName>& names,
                        const std::optional<FirmwareVersion>& unlessVersion)
{
    Selection selection;
    std::vector<FoundDevice> chosen;
    if (names.empty()) {
        // Every found device becomes a candidate; the version, sender and address checks below
        // still apply to each.
        chosen = found;
    } else {
        for (const auto& name : names) {
            bool bySender = false;
            const auto matches = Named(name, found, bySender);
            if (matches.empty()) {
                // No record exists for it, only the typed text the report can show.
                selection.failed.push_back({std::nullopt, name.text, kNotFound});
                continue;
            }
            // Taking the first would upgrade a device the operator may not mean.
            if (matches.size() > 1) {
                selection.failed.push_back({std::nullopt, name.text, bySender ? kTwoAnswer : kTwoReport});
                continue;
            }
            // The same device named twice, by MAC and by address say, is one target.
            const bool twice = std::any_of(chosen.begin(), chosen.end(), [&](const FoundDevice& c) {
                return IsSameDevice(c.record, matches.front()->record);
            });
            if (!twice)
                chosen.push_back(*matches.front());
        }
    }
    // Sorted before the address check so that, of two devices reporting one address, the lower MAC
    // becomes the target and the other fails.
    std::sort(chosen.begin(), chosen.end(),
              [](const FoundDevice& a, const FoundDevice& b) { return MacLess(a.record, b.record); });
    for (const auto& device : chosen) {
        const DeviceInfoRecord& record = device.record;
        // Skipping is decided first, so a device already at the version is skipped even if it
        // answers from another address.
        if (unlessVersion && Reports(record, *unlessVersion)) {
            selection.skipped.push_back({record, {}, "already " + VersionText(record)});
            continue;
        }
        if (auto reason = AnswersElsewhere(device)) {
            selection.failed.push_back({record, {}, std::move(*reason)});
            continue;
        }
        // Only devices already accepted are compared, so the first by MAC order keeps the address.
        const bool sameAddress = std::any_of(selection.targets.begin(), selection.targets.end(),
                                             [&](const auto& t) { return RecordAddress(t) == RecordAddress(record); });
        if (sameAddress)
            selection.failed.push_back({record, {}, kSameAddress});
        else
            selection.targets.push_back(record);
    }
    return selection;
}
