#include "SocketService.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace {
SocketServiceStarter& Starter()
{
    static SocketServiceStarter starter;
    return starter;
}

// The version this layer's sockets behave as.
constexpr SocketVersion kProvidedVersion{1, 1};

// The service is there when this process may create a datagram socket.
std::optional<SocketVersion> StartRealService(SocketVersion)
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0)
        return std::nullopt;
    ::close(probe);
    return kProvidedVersion;
}
} // namespace

std::optional<SocketVersion> StartSocketService(SocketVersion requested)
{
    if (Starter())
        return Starter()(requested);
    return StartRealService(requested);
}

void StopSocketService() {}

SocketServiceStarter SetSocketServiceStarter(SocketServiceStarter starter)
{
    return std::exchange(Starter(), std::move(starter));
}
