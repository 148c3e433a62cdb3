/*
 * Decides whether the process runs in a network namespace of its own by comparing its namespace
 * link with PID 1's. When PID 1's link cannot be read, it falls back to an environment mark plus a
 * check that every interface is lo or a harness interface. Each doubtful case returns isPrivate
 * false with a reason that the caller prints in its refusal.
 */
#include "NetworkSafety.h"

#include <net/if.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace veldsim {

namespace {

std::optional<std::string> Link(const char* path)
{
    char target[256];
    // readlink writes no terminator, so the length it returns sizes the string; a result of zero
    // or an error gives nullopt.
    ssize_t size = readlink(path, target, sizeof target - 1);
    if (size <= 0)
        return std::nullopt;
    return std::string(target, static_cast<std::size_t>(size));
}

// The interfaces netns-run makes: vz<k> on the host side, vzd<k> on the far side.
bool IsHarnessInterface(std::string_view name)
{
    // "vzd" is tested before "vz" because every vzd name also starts with vz. For example, vzd12
    // leaves 12 and passes, while vzx leaves x and fails.
    if (name.rfind("vzd", 0) == 0)
        name.remove_prefix(3);
    else if (name.rfind("vz", 0) == 0)
        name.remove_prefix(2);
    else
        return false;
    if (name.empty())
        return false;
    for (char c : name)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

NamespaceVerdict CheckNetworkNamespace()
{
    // Any non-empty value other than "0" forces a not-private verdict before any namespace is
    // looked at.
    if (const char* forced = std::getenv("VELDSIM_TREAT_AS_MACHINE_NETNS");
        forced && *forced && std::strcmp(forced, "0") != 0)
        return {false, "VELDSIM_TREAT_AS_MACHINE_NETNS is set"};
    auto own = Link("/proc/self/ns/net");
    if (!own)
        return {false, "cannot read /proc/self/ns/net"};
    if (auto machine = Link("/proc/1/ns/net"))
        return *machine != *own ? NamespaceVerdict{true, "own network namespace " + *own}
                                : NamespaceVerdict{false, "this is the network namespace of PID 1"};

    // PID 1's namespace is hidden: require the marks the private-network harness leaves.
    const char* marked = std::getenv("VZ_IN_PRIVATE_NETNS");
    if (!marked || std::strcmp(marked, "1") != 0)
        return {false, "cannot read /proc/1/ns/net and VZ_IN_PRIVATE_NETNS is not 1"};
    struct if_nameindex* interfaces = if_nameindex();
    if (!interfaces)
        return {false, "cannot list the network interfaces"};
    NamespaceVerdict verdict{false, "no vz<k> or vzd<k> interface"};
    bool foreign = false;
    // The first interface that is neither lo nor vz<k>/vzd<k> ends the scan with a refusal. If
    // only lo is present, the initial not-private verdict stands.
    for (auto* i = interfaces; i->if_index != 0 && i->if_name; ++i) {
        if (std::strcmp(i->if_name, "lo") == 0)
            continue;
        if (!IsHarnessInterface(i->if_name)) {
            verdict = {false, std::string("interface ") + i->if_name + " is not one of the private network's"};
            foreign = true;
            break;
        }
        verdict = {true, "VZ_IN_PRIVATE_NETNS=1 and only lo and vz interfaces"};
    }
    if_freenameindex(interfaces);
    if (foreign)
        verdict.isPrivate = false;
    return verdict;
}

} // namespace veldsim
