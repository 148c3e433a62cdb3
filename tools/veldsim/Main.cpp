// veldsim: simulated VELD devices for the end-to-end tests and the demo.

#include "NetworkSafety.h"
#include "Options.h"
#include "Simulator.h"

#include <net/if.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace veldsim;

namespace {

// Returns exit status 2, the same status as bad arguments.
int Refuse(const std::string& why)
{
    std::fprintf(stderr, "veldsim: refusing to run: %s\n", why.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Signals arrive through the poll loop; a dying 'ip' must not kill us with SIGPIPE.
    sigset_t handled;
    // Blocking these signals before any socket exists makes them queue for signalFd, which is
    // handed to Simulator::Run, instead of running their default actions.
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGUSR1);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int signalFd = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        std::perror("veldsim: signalfd");
        return 1;
    }

    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "veldsim: %s\nTry 'veldsim --help'.\n", error.what());
        return 2;
    }
    if (options.help) {
        std::fputs(kHelpText, stdout);
        return 0;
    }

    // Decided before any socket exists.
    std::string outside;
    // Only the first address outside 127/8 is kept, whether it comes from a device or a
    // foreign-sender rule. It names the culprit in the refusal, and whether it is empty is passed
    // to the Simulator as its third argument.
    for (const auto& device : options.devices)
        if (outside.empty() && !IsLoopback(device.address))
            outside = Ipv4Text(device.address);
    for (const auto& rule : options.faults)
        if (outside.empty() && rule.type == FaultType::Foreign && !IsLoopback(rule.from))
            outside = Ipv4Text(rule.from);
    // Any address outside loopback, and also --assign-addresses, needs a private namespace. A
    // verdict that cannot prove privacy stops the run with exit 2.
    NamespaceVerdict verdict = CheckNetworkNamespace();
    if (!outside.empty() && !verdict.isPrivate)
        return Refuse(outside + " is not a loopback address and this may be the machine's own network (" +
                      verdict.reason + "); run it inside a private network namespace (tests/support/netns-run)");
    if (!options.assignInterface.empty() && !verdict.isPrivate)
        return Refuse("--assign-addresses changes interfaces, and this may be the machine's own network (" +
                      verdict.reason + ")");

    if (!options.assignInterface.empty() && if_nametoindex(options.assignInterface.c_str()) == 0) {
        std::fprintf(stderr, "veldsim: --assign-addresses: no interface named '%s' here\n",
                     options.assignInterface.c_str());
        return 2;
    }
    if (!options.imageDir.empty()) {
        struct stat info {};
        // If mkdir fails with EEXIST, the path may still be a plain file, so stat below confirms
        // that it is a directory.
        if (mkdir(options.imageDir.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "veldsim: --image-dir %s: %s\n", options.imageDir.c_str(), std::strerror(errno));
            return 2;
        }
        if (stat(options.imageDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            std::fprintf(stderr, "veldsim: --image-dir %s is not a directory\n", options.imageDir.c_str());
            return 2;
        }
    }
    Log log;
    // Open can fail only when open() fails, so errno still describes that failure here.
    if (!log.Open(options.logPath)) {
        std::fprintf(stderr, "veldsim: --log %s: %s\n", options.logPath.c_str(), std::strerror(errno));
        return 2;
    }
    // Options is moved into the Simulator, so options must not be read after this line.
    Simulator simulator(std::move(options), log, outside.empty());
    return simulator.Run(signalFd);
}
