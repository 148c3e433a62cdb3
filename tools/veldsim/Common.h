#pragma once
// Small shared pieces of the simulated device: IPv4 addresses and usage errors.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veldsim {

// Host byte order, first octet in the top byte.
using Ipv4 = std::uint32_t;

constexpr Ipv4 kLimitedBroadcast = 0xFFFFFFFFu;

std::optional<Ipv4> ParseIpv4(std::string_view text);
std::string Ipv4Text(Ipv4 address);

inline bool IsLoopback(Ipv4 address)
{
    return (address >> 24) == 127;
}
inline bool IsMulticast(Ipv4 address)
{
    return (address >> 28) == 0xE;
}

// A bad command line: the message is shown and the exit status is 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Strict decimal parse of the whole text.
std::optional<long long> ParseInteger(std::string_view text);

} // namespace veldsim
