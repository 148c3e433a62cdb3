#pragma once
// Named, seeded faults a simulated device can be told to commit.

#include "Common.h"
#include "Protocol.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veldsim {

// What a device is running, named as the log writes it.
enum class DeviceMode { Application, StartingBootLoader, BootLoader, Restarting };
const char* DeviceModeName(DeviceMode mode);

// The four well-formed requests.
enum class Kind : int { Query, EnterBootLoader, WriteBlock, Reboot };
constexpr int kKindCount = 4;
const char* KindName(Kind kind);

// Listed in the order a request meets them.
enum class FaultType {
    DropRequest,
    Ignore,
    StayInApplication,
    RestartInBootLoader,
    DropReply,
    BareAck,
    CorruptEcho,
    WrongMagic,
    SplitReply,
    DelayReply,
    DuplicateReply,
    LateDuplicate,
    Foreign,
};
const char* FaultName(FaultType type);

struct FaultRule {
    FaultType type{};
    std::optional<Kind> kind; // empty: every kind
    std::optional<double> percent;
    long long nthFirst = 0; // 0: no occurrence rule
    long long nthLast = 0;
    std::optional<Ipv4> device; // empty: every device
    // JTW for this block number only; nth then counts the tries of the block,
    // so a retry of an earlier block does not shift which request it hits.
    std::optional<std::uint16_t> block;
    std::optional<DeviceMode> mode; // empty: in any mode
    int ms = 0;
    int splitAt = 10;
    std::optional<Magic> magic;
    int byte = kMagicSize + kBlockNumberSize; // of the echo: its first data byte
    Ipv4 from = 0;
};

// NAME[:KIND][:key=value]...; throws UsageError.
FaultRule ParseFault(std::string_view text);

// Whether `rule` fires on the `occurrence`-th request it counts at `device`.
// The draw depends only on its arguments, so runs with one seed agree
// whatever the timing of the requests.
bool FaultFires(const FaultRule& rule, std::uint64_t seed, int ruleIndex, Ipv4 device, long long occurrence);

} // namespace veldsim
