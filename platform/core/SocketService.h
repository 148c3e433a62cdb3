#pragma once
// Start of the socket service, granted in a version or refused. Tests can
// replace the service's answer.

#include <cstdint>
#include <functional>
#include <optional>

struct SocketVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    friend bool operator==(const SocketVersion&, const SocketVersion&) = default;
};

// The granted version, or nothing when the service cannot be started.
std::optional<SocketVersion> StartSocketService(SocketVersion requested);
void StopSocketService();

using SocketServiceStarter = std::function<std::optional<SocketVersion>(SocketVersion)>;
// An empty starter restores the real service. Returns the starter it replaced.
SocketServiceStarter SetSocketServiceStarter(SocketServiceStarter starter);
