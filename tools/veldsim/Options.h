#pragma once
// The command line of veldsim.

#include "Common.h"
#include "DeviceInfoRecord.h"
#include "Faults.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veldsim {

struct Version {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
};

using MacBytes = std::array<std::uint8_t, kMacSize>;
// Bytes 19-30 of the JTC reply, after the MAC.
using ExtraBytes = std::array<std::uint8_t, kDeviceInfoSize - kRecordMac - kMacSize>;

struct DeviceConfig {
    Ipv4 address = 0;
    Ipv4 netmask = 0;
    MacBytes mac{};
    Version version;
    Version newVersion;
    ExtraBytes extra{};
    bool startInBootLoader = false;
    std::optional<long long> cutAfter;
};

struct Options {
    std::vector<DeviceConfig> devices;
    int bootLoaderDelayMs = 500;
    int restartDelayMs = 500;
    std::string imageDir;
    std::string logPath;
    std::string readyFile;
    std::string assignInterface;
    std::uint64_t seed = 1;
    std::vector<FaultRule> faults;
    bool help = false;
};

// Reads the command line (argv[0] is the program) with CLI11. Throws
// UsageError; -h or --help returns with only `help` set.
Options ParseOptions(int argc, const char* const* argv);

extern const char* const kHelpText;

} // namespace veldsim
