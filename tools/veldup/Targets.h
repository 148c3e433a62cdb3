#pragma once
// Which of the devices found an upgrade is for: named by MAC or IPv4 address,
// or all of them; those already at a version skipped.

#include "DeviceSearch.h"

#include "DeviceInfoRecord.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A device as the operator names it with --device.
struct DeviceName {
    std::string text; // as typed
    std::optional<std::array<std::uint8_t, kMacSize>> mac;
    std::optional<Ipv4> address;
};

// A MAC address, six hex pairs joined by ':' or by '-', any case; or a
// dotted IPv4 address a device can have. Nothing when it is neither.
std::optional<DeviceName> ParseDeviceName(std::string_view text);

struct FirmwareVersion {
    int major = 0;
    int minor = 0;
};
// "X.Y", each 0 to 255.
std::optional<FirmwareVersion> ParseVersion(std::string_view text);
bool Reports(const DeviceInfoRecord& record, const FirmwareVersion& version);

// A device that will not be upgraded, and why.
struct LeftOut {
    std::optional<DeviceInfoRecord> record; // none for a name nothing answered to
    std::string name;                       // the --device text for those
    std::string reason;
};

struct Selection {
    std::vector<DeviceInfoRecord> targets; // sorted by MAC
    std::vector<LeftOut> skipped;          // already at the version: not a failure
    std::vector<LeftOut> failed;           // not found, not told apart from another, or not heard where it is
};

// `names` empty means every device found. A name by IPv4 address stands for
// the device whose record reports it, as in the wizard. A device whose
// replies come from another address than the one it reports is refused: its
// upgrade would never hear it.
Selection SelectTargets(const std::vector<FoundDevice>& found, const std::vector<DeviceName>& names,
                        const std::optional<FirmwareVersion>& unlessVersion);

// Orders records by MAC address, as every table of veldup lists them.
bool MacLess(const DeviceInfoRecord& a, const DeviceInfoRecord& b);
