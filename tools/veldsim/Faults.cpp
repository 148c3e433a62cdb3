/*
 * Turns each --fault text of the form name[:KIND][:key=value...] into a FaultRule and decides, per
 * matching message, whether that rule fires. The kFaults table ties each fault type to its name,
 * the one message kind it may be limited to and the keys it takes beyond the common ones.
 * ParseFault checks the text against that row and throws UsageError, quoting the whole option, on
 * any problem. FaultFires keeps no state between calls: an nth range is compared with the
 * occurrence count the caller passes, and a percentage becomes a repeatable draw hashed from the
 * seed, rule index, device address and occurrence.
 */
#include "Faults.h"

#include "HexDigits.h"

#include <charconv>
#include <climits>
#include <string>
#include <vector>

namespace veldsim {

namespace {

// One row per fault type; ParseFault finds a row by name and FaultName finds one by type.
struct FaultInfo {
    FaultType type;
    const char* name;
    std::optional<Kind> onlyKind; // the one kind it makes sense for
    const char* keys;             // parameters besides pct, nth, ip, block and mode
};

// For a row with onlyKind, the rule gets that kind even when the text names none, and any other
// kind, including all, is refused.
constexpr FaultInfo kFaults[] = {
    {FaultType::DropRequest, "drop-request", std::nullopt, ""},
    {FaultType::Ignore, "ignore", std::nullopt, ""},
    {FaultType::StayInApplication, "stay-in-application", Kind::EnterBootLoader, ""},
    {FaultType::RestartInBootLoader, "restart-in-boot-loader", Kind::Reboot, ""},
    {FaultType::DropReply, "drop-reply", std::nullopt, ""},
    {FaultType::BareAck, "bare-ack", Kind::WriteBlock, ""},
    {FaultType::CorruptEcho, "corrupt-echo", Kind::WriteBlock, "byte"},
    {FaultType::WrongMagic, "wrong-magic", std::nullopt, "magic"},
    {FaultType::SplitReply, "split-reply", std::nullopt, "at"},
    {FaultType::DelayReply, "delay-reply", std::nullopt, "ms"},
    {FaultType::DuplicateReply, "duplicate-reply", std::nullopt, ""},
    {FaultType::LateDuplicate, "late-duplicate", std::nullopt, "ms"},
    {FaultType::Foreign, "foreign", std::nullopt, "from"},
};

const FaultInfo& Info(FaultType type)
{
    for (const auto& info : kFaults)
        if (info.type == type)
            return info;
    // A type missing from the table falls back to the first row, so FaultName still returns a
    // name.
    return kFaults[0];
}

std::vector<std::string_view> Split(std::string_view text, char separator)
{
    // Always returns at least one part and keeps empty ones: "a::b" gives "a", "" and "b", and an
    // empty text gives one empty part. That is why parts[0] can be read unchecked and why empty
    // keys are skipped.
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<Kind> ParseKind(std::string_view text, bool& all)
{
    // all is reported through the flag while the result stays empty, which the rule reads as any
    // kind.
    all = text == "all";
    if (text == "JTD")
        return Kind::Query;
    if (text == "JTL")
        return Kind::EnterBootLoader;
    if (text == "JTW")
        return Kind::WriteBlock;
    if (text == "JTX")
        return Kind::Reboot;
    return std::nullopt;
}

long long Number(std::string_view fault, std::string_view key, std::string_view value, long long low, long long high)
{
    // Bounds are inclusive and checked after a strict decimal parse, so "07" passes but "+7" or
    // "7ms" does not.
    auto number = ParseInteger(value);
    if (!number || *number < low || *number > high)
        throw UsageError("--fault '" + std::string(fault) + "': " + std::string(key) + " takes a whole number from " +
                         std::to_string(low) + " to " + std::to_string(high) + ", not '" + std::string(value) + "'");
    return *number;
}

// Four hex digits, first byte first, as the log writes block numbers.
std::optional<std::uint16_t> BlockNumber(std::string_view text)
{
    // Only exactly four characters are accepted, and the first two become the high byte: "01A0"
    // gives 0x01A0.
    std::uint8_t bytes[kBlockNumberSize];
    if (text.size() != 2 * sizeof bytes || !HexToBytes(text.data(), static_cast<std::int32_t>(text.size()), bytes))
        return std::nullopt;
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint64_t Mix(std::uint64_t x)
{
    // splitmix64 finaliser.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Query: return "JTD";
    case Kind::EnterBootLoader: return "JTL";
    case Kind::WriteBlock: return "JTW";
    case Kind::Reboot: return "JTX";
    }
    // Values outside the enumerators map to "?".
    return "?";
}

const char* DeviceModeName(DeviceMode mode)
{
    switch (mode) {
    case DeviceMode::Application: return "application";
    case DeviceMode::StartingBootLoader: return "starting-boot-loader";
    case DeviceMode::BootLoader: return "boot-loader";
    case DeviceMode::Restarting: return "restarting";
    }
    return "?";
}

const char* FaultName(FaultType type)
{
    return Info(type).name;
}

FaultRule ParseFault(std::string_view text)
{
    // Every message repeats the whole option text so the user sees which of several --fault
    // options failed.
    const std::string quoted = "--fault '" + std::string(text) + "'";
    auto parts = Split(text, ':');
    const FaultInfo* info = nullptr;
    for (const auto& candidate : kFaults)
        if (parts[0] == candidate.name)
            info = &candidate;
    if (!info)
        throw UsageError(quoted + ": unknown fault '" + std::string(parts[0]) + "' (see --help)");

    FaultRule rule;
    rule.type = info->type;
    rule.kind = info->onlyKind;
    std::size_t next = 1;
    // A second part without '=' is a message kind, as in "drop-reply:JTW:pct=50"; otherwise
    // key=value parsing starts at the second part.
    if (parts.size() > 1 && parts[1].find('=') == std::string_view::npos) {
        bool all = false;
        auto kind = ParseKind(parts[1], all);
        if (!kind && !all)
            throw UsageError(quoted + ": unknown message kind '" + std::string(parts[1]) +
                             "' (JTD, JTL, JTW, JTX or all)");
        // With onlyKind set, all leaves kind empty, which differs from onlyKind and is refused.
        if (info->onlyKind && kind != info->onlyKind)
            throw UsageError(quoted + ": " + info->name + " applies to " + KindName(*info->onlyKind) + " only");
        rule.kind = kind;
        next = 2;
    }
    // Defaults are set before the keys are read, so a later ms= overrides them.
    if (rule.type == FaultType::DelayReply)
        rule.ms = 1000;
    if (rule.type == FaultType::LateDuplicate)
        rule.ms = 300;

    bool haveFrom = false;
    for (; next < parts.size(); ++next) {
        auto equals = parts[next].find('=');
        if (equals == std::string_view::npos)
            throw UsageError(quoted + ": expected key=value, not '" + std::string(parts[next]) + "'");
        auto key = parts[next].substr(0, equals);
        auto value = parts[next].substr(equals + 1);
        // The common keys are open to every fault and the row's comma-separated keys add to them;
        // a repeated key overwrites the earlier value.
        bool allowed = key == "pct" || key == "nth" || key == "ip" || key == "block" || key == "mode";
        for (auto own : Split(info->keys, ','))
            allowed = allowed || (!own.empty() && key == own);
        if (!allowed)
            throw UsageError(quoted + ": " + info->name + " takes no '" + std::string(key) + "'");

        if (key == "pct") {
            double percent = -1;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), percent);
            // !(percent >= 0) also refuses a NaN, which from_chars can produce from the text
            // "nan".
            if (value.empty() || error != std::errc{} || end != value.data() + value.size() || !(percent >= 0) ||
                percent > 100)
                throw UsageError(quoted + ": pct takes a number from 0 to 100, not '" + std::string(value) + "'");
            rule.percent = percent;
        } else if (key == "nth") {
            // Forms: "3" is the third occurrence only, "3-7" a closed range, "3-" from the third
            // on; the end may not be below the start, and a leading dash fails as an empty number.
            auto dash = value.find('-');
            if (dash == std::string_view::npos) {
                rule.nthFirst = rule.nthLast = Number(text, key, value, 1, LLONG_MAX);
            } else {
                rule.nthFirst = Number(text, key, value.substr(0, dash), 1, LLONG_MAX);
                auto last = value.substr(dash + 1);
                rule.nthLast = last.empty() ? LLONG_MAX : Number(text, key, last, rule.nthFirst, LLONG_MAX);
            }
        } else if (key == "ip") {
            auto address = ParseIpv4(value);
            if (!address)
                throw UsageError(quoted + ": ip takes an IPv4 address, not '" + std::string(value) + "'");
            rule.device = address;
        } else if (key == "block") {
            // block narrows the rule to JTW, so it clashes with any other kind named in the second
            // part.
            if (rule.kind && *rule.kind != Kind::WriteBlock)
                throw UsageError(quoted + ": block applies to JTW only");
            rule.block = BlockNumber(value);
            if (!rule.block)
                throw UsageError(quoted + ": block takes four hex digits, as in the log, not '" + std::string(value) +
                                 "'");
            rule.kind = Kind::WriteBlock;
        } else if (key == "mode") {
            // The value must be one of the names DeviceModeName gives.
            for (auto mode : {DeviceMode::Application, DeviceMode::StartingBootLoader, DeviceMode::BootLoader,
                              DeviceMode::Restarting})
                if (value == DeviceModeName(mode))
                    rule.mode = mode;
            if (!rule.mode)
                throw UsageError(quoted +
                                 ": mode takes application, boot-loader, starting-boot-loader or restarting, not '" +
                                 std::string(value) + "'");
        } else if (key == "ms") {
            rule.ms = static_cast<int>(Number(text, key, value, 0, 3600000));
        } else if (key == "at") {
            // Both parts of the longest reply, the echo, keep at least a byte.
            rule.splitAt = static_cast<int>(Number(text, key, value, 1, kWriteBlockSize - 1));
        } else if (key == "byte") {
            // Any byte of the echo after its magic: the block number or the data.
            rule.byte = static_cast<int>(Number(text, key, value, kMagicSize, kWriteBlockSize - 1));
        } else if (key == "magic") {
            if (value.size() != static_cast<std::size_t>(kMagicSize))
                throw UsageError(quoted + ": magic takes exactly three characters");
            Magic magic{};
            for (std::size_t i = 0; i < magic.size(); ++i) {
                // Printable ASCII only, space excluded, in exactly kMagicSize characters.
                if (value[i] <= ' ' || value[i] > '~')
                    throw UsageError(quoted + ": magic takes printable characters");
                magic[i] = static_cast<std::uint8_t>(value[i]);
            }
            rule.magic = magic;
        } else if (key == "from") {
            auto address = ParseIpv4(value);
            if (!address || *address == 0 || *address == kLimitedBroadcast || IsMulticast(*address))
                throw UsageError(quoted + ": from takes a unicast IPv4 address, not '" + std::string(value) + "'");
            rule.from = *address;
            haveFrom = true;
        }
    }
    // foreign has no default sender, so from is required.
    if (rule.type == FaultType::Foreign && !haveFrom)
        throw UsageError(quoted + ": foreign needs from=ADDRESS");
    return rule;
}

bool FaultFires(const FaultRule& rule, std::uint64_t seed, int ruleIndex, Ipv4 device, long long occurrence)
{
    // A rule with neither nth nor pct fires on every matching message; an nthFirst of 0 stands for
    // no nth, since ParseFault stores only values from 1.
    if (rule.nthFirst == 0 && !rule.percent)
        return true;
    // Inside the nth range the rule fires whatever pct says; outside it, pct alone decides.
    if (rule.nthFirst != 0 && occurrence >= rule.nthFirst && occurrence <= rule.nthLast)
        return true;
    if (!rule.percent)
        return false;
    // The draw depends only on these inputs, so a run with the same seed repeats the same
    // decisions, and each rule and device gets its own sequence.
    std::uint64_t draw = Mix(Mix(Mix(seed) ^ static_cast<std::uint64_t>(ruleIndex)) ^ device);
    draw = Mix(draw ^ static_cast<std::uint64_t>(occurrence));
    // A draw from 0 to 999999 is compared with percent scaled by 10000: pct=2.5 fires for draws
    // below 25000, 2.5% of them; pct=0 never fires and pct=100 always does.
    return static_cast<double>(draw % 1000000) < *rule.percent * 10000.0;
}

} // namespace veldsim
