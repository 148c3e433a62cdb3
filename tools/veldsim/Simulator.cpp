/*
 * Runs the simulated devices on one thread: Run assigns addresses if asked, opens the sockets,
 * writes the ready file, then loops on poll over a signalfd and the device sockets, running due
 * timers after each wake. Each datagram goes from Drain to Dispatch to HandleRequest, which counts
 * it, asks Firing which fault rules fire, moves the device's mode and builds a reply. Deliver
 * applies the reply faults and hands a Batch to SendBatch, either at once or from a timer, and
 * SendBatch sends each part through SendDatagram. Mode changes after enter-boot-loader and reboot
 * are deferred with Schedule, and every timer runs from the poll loop. In loopback mode each
 * address has its own bound socket; otherwise one wildcard socket learns each destination from
 * IP_PKTINFO and picks each source the same way.
 */
#include "Simulator.h"

#include "DeviceInfoRecord.h"
#include "HexDigits.h"
#include "Protocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

// Passed to posix_spawnp so the spawned ip runs with this process's environment.
extern char** environ;

namespace veldsim {

namespace {

// Marks a poll slot not tied to one loopback device: the signalfd, or the wildcard socket, whose
// datagrams are routed by their destination address.
constexpr std::size_t kNoDevice = static_cast<std::size_t>(-1);
// Caps the datagrams read from one socket per wake, so one busy socket cannot keep the others and
// the timers waiting.
constexpr int kReceiveBurst = 64;

std::string PeerText(Ipv4 address, std::uint16_t port)
{
    return Ipv4Text(address) + ":" + std::to_string(port);
}

// Returns the first kMagicSize bytes as text only when each is a printable, non-space ASCII
// character (0x21 to 0x7E); a shorter buffer or any other byte gives "-".
std::string MagicText(const std::uint8_t* data, std::size_t size)
{
    constexpr auto kLength = static_cast<std::size_t>(kMagicSize);
    bool printable = size >= kLength;
    for (std::size_t i = 0; i < kLength && i < size; ++i)
        printable = printable && data[i] > ' ' && data[i] <= '~';
    if (printable)
        return std::string(reinterpret_cast<const char*>(data), kLength);
    return "-";
}

std::string HexText(const std::uint8_t* data, std::size_t size)
{
    return size == 0 ? "-" : BytesToHex(data, size, HexLetters::Lower);
}

// " block=NNNN" for a block's request or reply, else nothing.
std::string BlockField(std::optional<std::uint16_t> block)
{
    // Sixteen bytes hold " block=" plus four hex digits and the terminator, and a 16-bit value
    // never needs more than four digits.
    char text[16] = "";
    if (block)
        std::snprintf(text, sizeof text, " block=%04x", static_cast<unsigned>(*block));
    return text;
}

// Takes the address and port in host order and stores both in network order.
sockaddr_in SocketAddress(Ipv4 address, std::uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(port);
    return result;
}

// Tests ownership by binding a throwaway UDP socket to the address on port 0: bind succeeds only
// for an address this network namespace has. A failed socket() counts as not local.
bool IsLocalAddress(Ipv4 address)
{
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    sockaddr_in at = SocketAddress(address, 0);
    bool local = bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    close(probe);
    return local;
}

// Goes only by exact size and magic. A datagram of the right size with an unknown magic, or any
// other size, gives nullopt, which Dispatch logs as malformed.
std::optional<Kind> Classify(const std::uint8_t* data, std::size_t size)
{
    if (size == static_cast<std::size_t>(kCommandSize)) {
        if (HasMagic(data, kQueryMagic))
            return Kind::Query;
        if (HasMagic(data, kEnterBootLoaderMagic))
            return Kind::EnterBootLoader;
        if (HasMagic(data, kRebootMagic))
            return Kind::Reboot;
    }
    if (size == static_cast<std::size_t>(kWriteBlockSize) && HasMagic(data, kWriteBlockMagic))
        return Kind::WriteBlock;
    return std::nullopt;
}

// Raises the soft open-file limit toward wanted, capped at the hard limit; it never lowers it, and
// a failure is left to show up later as a failed socket().
void RaiseFileLimit(std::size_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

Simulator::Simulator(Options options, Log& log, bool loopbackOnly)
    : options_(std::move(options)), log_(log), loopbackOnly_(loopbackOnly), receiveBuffer_(65536)
{
    // Devices keep the order of the options; byAddress_ maps each address to its index, and a
    // repeated address maps to the later device.
    devices_.reserve(options_.devices.size());
    for (const auto& config : options_.devices) {
        Device device;
        device.config = config;
        device.name = Ipv4Text(config.address);
        device.version = config.version;
        device.mode = config.startInBootLoader ? Mode::BootLoader : Mode::Application;
        byAddress_[config.address] = devices_.size();
        devices_.push_back(std::move(device));
    }
    // A set gives each foreign source once, so it is assigned and bound only once, in sorted
    // order.
    std::set<Ipv4> foreign;
    for (const auto& rule : options_.faults)
        if (rule.type == FaultType::Foreign)
            foreign.insert(rule.from);
    foreignAddresses_.assign(foreign.begin(), foreign.end());
}

Simulator::~Simulator()
{
    // The signalFd passed to Run is not closed here; only sockets this object opened are.
    if (wildcardSocket_ >= 0)
        close(wildcardSocket_);
    for (auto& [address, socket] : loopbackSockets_)
        close(socket);
}

// Builds one script with an "address add A/32 dev IFACE" line for each device and foreign address
// not already local, and feeds it to "ip -batch -" on its standard input. Nothing to add returns
// true without spawning; only a clean exit of ip with status 0 counts as success.
bool Simulator::AssignAddresses()
{
    const std::string& interface = options_.assignInterface;
    std::string batch;
    std::size_t count = 0;
    auto add = [&](Ipv4 address) {
        if (IsLocalAddress(address))
            return;
        batch += "address add " + Ipv4Text(address) + "/32 dev " + interface + "\n";
        ++count;
    };
    for (const auto& device : devices_)
        add(device.config.address);
    for (Ipv4 address : foreignAddresses_)
        add(address);
    log_.Write("assign interface=%s addresses=%zu", interface.c_str(), count);
    if (count == 0)
        return true;

    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 onto standard input gives the
    // child a copy without that flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("veldsim: pipe");
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child gets an empty signal mask and the default SIGPIPE action, since a blocked mask and
    // ignored dispositions would otherwise survive the exec into ip.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // posix_spawnp takes argv as non-const char pointers, so the strings are mutable arrays.
    char ip[] = "ip", dashBatch[] = "-batch", dash[] = "-";
    char* argv[] = {ip, dashBatch, dash, nullptr};
    pid_t child = -1;
    int spawnError = posix_spawnp(&child, "ip", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent drops its read end so that ip sees end of file once the write end is closed
    // below.
    close(pipeFds[0]);
    if (spawnError != 0) {
        close(pipeFds[1]);
        std::fprintf(stderr, "veldsim: cannot run 'ip': %s\n", std::strerror(spawnError));
        return false;
    }
    // Retries after EINTR and partial writes; any other failure stops writing, and ip's exit
    // status then decides the result.
    for (std::size_t done = 0; done < batch.size();) {
        ssize_t n = write(pipeFds[1], batch.data() + done, batch.size() - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    close(pipeFds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "veldsim: 'ip -batch -' failed adding addresses to %s\n", interface.c_str());
        return false;
    }
    return true;
}

// In loopback mode every device and foreign address gets its own socket bound to kDevicePort, but
// only the device sockets are polled, with pollDevices_ holding each one's index so Drain knows
// the destination. Otherwise a single wildcard socket is polled. The first failure returns false;
// sockets opened so far stay in loopbackSockets_ or wildcardSocket_ for the destructor to close.
bool Simulator::OpenSockets()
{
    if (loopbackOnly_) {
        // One descriptor per bound address plus 64 for the rest of the process.
        RaiseFileLimit(devices_.size() + foreignAddresses_.size() + 64);
        auto open = [&](Ipv4 address) {
            int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in at = SocketAddress(address, kDevicePort);
            if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                std::fprintf(stderr, "veldsim: cannot bind %s:%d: %s\n", Ipv4Text(address).c_str(), kDevicePort,
                             std::strerror(errno));
                if (s >= 0)
                    close(s);
                return -1;
            }
            loopbackSockets_[address] = s;
            return s;
        };
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            const int s = open(devices_[i].config.address);
            if (s < 0)
                return false;
            pollFds_.push_back({s, POLLIN, 0});
            pollDevices_.push_back(i);
        }
        // Foreign sources only send; what reaches them is never read.
        for (Ipv4 address : foreignAddresses_)
            if (open(address) < 0)
                return false;
        return true;
    }

    // IP_PKTINFO makes each receive report the address a datagram was sent to, which Drain needs
    // to pick the device.
    wildcardSocket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // 8 << 20 is 8 MiB. The FORCE options may go above the system maximum but need privilege; on
    // failure the plain options are tried, which the kernel caps at its maximum.
    int buffer = 8 << 20;
    sockaddr_in any = SocketAddress(INADDR_ANY, kDevicePort);
    if (wildcardSocket_ < 0 || setsockopt(wildcardSocket_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        bind(wildcardSocket_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        std::fprintf(stderr, "veldsim: cannot bind 0.0.0.0:%d: %s\n", kDevicePort, std::strerror(errno));
        return false;
    }
    // A broadcast query makes every device answer at once.
    if (setsockopt(wildcardSocket_, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(wildcardSocket_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (setsockopt(wildcardSocket_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(wildcardSocket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // The wildcard slot carries kNoDevice, so Dispatch routes its datagrams by destination.
    pollFds_.push_back({wildcardSocket_, POLLIN, 0});
    pollDevices_.push_back(kNoDevice);
    return true;
}

// Used only in namespace mode: the wildcard socket receives for any address, but each device and
// foreign address must be local for replies to be sent from it.
bool Simulator::CheckAddressesAreLocal()
{
    std::vector<Ipv4> all = foreignAddresses_;
    for (const auto& device : devices_)
        all.push_back(device.config.address);
    for (Ipv4 address : all)
        if (!IsLocalAddress(address)) {
            std::fprintf(stderr,
                         "veldsim: %s is not an address of this network namespace; add it or use "
                         "--assign-addresses IFACE\n",
                         Ipv4Text(address).c_str());
            return false;
        }
    return true;
}

// Writes the pid to NAME.tmp and renames it over the ready file, so a watcher sees either no file
// or a complete pid line. An empty path means no file is wanted.
bool Simulator::WriteReadyFile()
{
    if (options_.readyFile.empty())
        return true;
    std::string temporary = options_.readyFile + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file || std::fprintf(file, "%d\n", static_cast<int>(getpid())) < 0 || std::fclose(file) != 0 ||
        std::rename(temporary.c_str(), options_.readyFile.c_str()) != 0) {
        std::fprintf(stderr, "veldsim: cannot write the ready file %s: %s\n", options_.readyFile.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

int Simulator::Run(int signalFd)
{
    // An old ready file is removed first, so a watcher never takes one left from a previous run as
    // this run's.
    if (!options_.readyFile.empty())
        std::remove(options_.readyFile.c_str());
    if (!options_.assignInterface.empty() && !AssignAddresses())
        return 1;
    if (!OpenSockets())
        return 1;
    if (!loopbackOnly_ && !CheckAddressesAreLocal())
        return 1;

    log_.Write("start mode=%s devices=%zu seed=%llu pid=%d", loopbackOnly_ ? "loopback" : "namespace", devices_.size(),
               static_cast<unsigned long long>(options_.seed), static_cast<int>(getpid()));
    for (auto& device : devices_) {
        if (device.mode == Mode::BootLoader)
            log_.Write("mode dev=%s mode=boot-loader version=0.0", device.name.c_str());
        // A cut after zero requests cannot wait for CutIfDue, which runs only after a request, so
        // it is applied here before the ready file appears.
        if (device.config.cutAfter && *device.config.cutAfter == 0) {
            device.cut = true;
            log_.Write("cut dev=%s after=0", device.name.c_str());
        }
    }
    if (!WriteReadyFile())
        return 1;
    log_.Write("ready");

    // The signalfd goes in front of the sockets, so slot 0 is always signals and sockets start at
    // slot 1; pollDevices_ is shifted in step to stay parallel.
    pollFds_.insert(pollFds_.begin(), {signalFd, POLLIN, 0});
    pollDevices_.insert(pollDevices_.begin(), kNoDevice);
    for (;;) {
        // With no timers, poll waits until a socket or signal wakes it.
        int timeoutMs = -1;
        if (!timers_.empty()) {
            // Rounded up, so a timer is never polled for before it is due.
            auto left = std::max(Clock::duration::zero(), timers_.top().due - Clock::now());
            auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
            // For example 1500 µs left gives 2 ms. The cap of 3600000 ms (one hour) keeps the
            // value in an int, and the loop recomputes it after each wake.
            timeoutMs = static_cast<int>(std::min<long long>((micros + 999) / 1000, 3600000));
        }
        // EINTR is not an error; the loop goes on to the reads and the timers.
        if (poll(pollFds_.data(), pollFds_.size(), timeoutMs) < 0 && errno != EINTR) {
            log_.Write("error what=poll errno=%d", errno);
            std::perror("veldsim: poll");
            return 1;
        }
        if (pollFds_[0].revents & POLLIN) {
            signalfd_siginfo info{};
            // Reads whole signalfd_siginfo records until a read returns less. USR1 restores cut
            // links and keeps serving; any other signal stops with status 0, logged as INT for
            // SIGINT and as TERM otherwise.
            while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo == SIGUSR1) {
                    log_.Write("signal name=USR1");
                    RestoreLinks();
                } else {
                    log_.Write("stop signal=%s", info.ssi_signo == SIGINT ? "INT" : "TERM");
                    return 0;
                }
            }
        }
        // Slot 0 is skipped here: it is the signalfd.
        for (std::size_t i = 1; i < pollFds_.size(); ++i)
            if (pollFds_[i].revents & POLLIN)
                Drain(pollFds_[i].fd, pollDevices_[i]);
        // Timers run after the receives on every wake, including wakes caused only by the timeout.
        RunDueTimers();
    }
}

// Reads up to kReceiveBurst datagrams with non-blocking recvmsg; EAGAIN ends the burst normally,
// and other errors are logged and also end it. The destination comes from the loopback device when
// there is one, else from the IP_PKTINFO record, and stays 0 if none arrives.
void Simulator::Drain(int socket, std::size_t loopbackDevice)
{
    for (int n = 0; n < kReceiveBurst; ++n) {
        sockaddr_in from{};
        iovec io{receiveBuffer_.data(), receiveBuffer_.size()};
        // Space for exactly one in_pktinfo control message, aligned as cmsghdr needs.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t size = recvmsg(socket, &message, MSG_DONTWAIT);
        if (size < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                log_.Write("error what=receive errno=%d", errno);
            return;
        }
        Ipv4 destination = 0;
        if (loopbackDevice != kNoDevice) {
            destination = devices_[loopbackDevice].config.address;
        } else {
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    destination = ntohl(info.ipi_addr.s_addr);
                }
        }
        // Address and port are turned to host order, the form every later check and reply uses.
        Peer peer{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
        // A truncated datagram is larger than any request.
        std::size_t length = (message.msg_flags & MSG_TRUNC) ? receiveBuffer_.size() : static_cast<std::size_t>(size);
        Dispatch(destination, peer, receiveBuffer_.data(), length, loopbackDevice);
    }
}

void Simulator::Dispatch(Ipv4 destination, Peer from, const std::uint8_t* data, std::size_t size,
                         std::size_t loopbackDevice)
{
    auto bad = [&](const char* reason) {
        log_.Write("bad from=%s to=%s size=%zu head=%s reason=%s", PeerText(from.address, from.port).c_str(),
                   Ipv4Text(destination).c_str(), size, HexText(data, std::min<std::size_t>(size, 8)).c_str(), reason);
    };
    // Replies go back to the sender, so a sender of port 0, address 0, broadcast or multicast (or
    // off loopback in loopback mode) could not be answered and is dropped.
    bool senderOk = from.port != 0 && from.address != 0 && from.address != kLimitedBroadcast &&
                    !IsMulticast(from.address) && (!loopbackOnly_ || IsLoopback(from.address));
    if (!senderOk)
        return bad("sender");
    auto kind = Classify(data, size);
    if (!kind)
        return bad("malformed");

    if (loopbackDevice != kNoDevice)
        return HandleRequest(loopbackDevice, *kind, data, from);
    if (auto found = byAddress_.find(destination); found != byAddress_.end())
        return HandleRequest(found->second, *kind, data, from);
    bool reached = false;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        Ipv4 address = devices_[i].config.address;
        Ipv4 subnetBroadcast = address | ~devices_[i].config.netmask;
        if (destination == kLimitedBroadcast || (destination == subnetBroadcast && subnetBroadcast != address)) {
            reached = true;
            HandleRequest(i, *kind, data, from);
        }
    }
    if (!reached)
        bad("no-device");
}

// Returns, in rule order, the rules of the given type whose set filters (kind, device address,
// block, mode) all match and that FaultFires accepts for this occurrence, logging each with its
// 1-based rule number. The occurrence is the per-block count when the rule names a block, else the
// per-kind count when it names a kind, else the device total. HandleRequest has already counted
// the request, so the first matching request is occurrence 1.
std::vector<const FaultRule*> Simulator::Firing(FaultType type, std::size_t index, const Request& request)
{
    std::vector<const FaultRule*> fired;
    Device& device = devices_[index];
    const Kind kind = request.kind;
    for (std::size_t r = 0; r < options_.faults.size(); ++r) {
        const FaultRule& rule = options_.faults[r];
        if (rule.type != type || (rule.kind && *rule.kind != kind) ||
            (rule.device && *rule.device != device.config.address) || (rule.block && rule.block != request.block) ||
            (rule.mode && *rule.mode != device.mode))
            continue;
        long long occurrence = rule.block  ? device.blockCounts[*rule.block]
                               : rule.kind ? device.counts[static_cast<int>(kind)]
                                           : device.total;
        if (!FaultFires(rule, options_.seed, static_cast<int>(r), device.config.address, occurrence))
            continue;
        log_.Write("fault dev=%s name=%s kind=%s n=%lld rule=%zu", device.name.c_str(), FaultName(type), KindName(kind),
                   occurrence, r + 1);
        fired.push_back(&rule);
    }
    return fired;
}

// A cut device drops the request without counting it. Otherwise the counts go up before any fault
// is checked, so faults and logs see this request's number.
void Simulator::HandleRequest(std::size_t index, Kind kind, const std::uint8_t* data, Peer from)
{
    Device& device = devices_[index];
    const std::string fromText = PeerText(from.address, from.port);
    if (device.cut) {
        log_.Write("drop dev=%s kind=%s reason=cut from=%s", device.name.c_str(), KindName(kind), fromText.c_str());
        return;
    }
    Request request{kind, std::nullopt};
    ++device.counts[static_cast<int>(kind)];
    ++device.total;
    if (kind == Kind::WriteBlock) {
        // The block number is the two bytes after the magic, high byte first: 0x01 then 0x2A gives
        // block 0x012A.
        request.block = static_cast<std::uint16_t>(data[kMagicSize] << 8 | data[kMagicSize + 1]);
        ++device.blockCounts[*request.block];
    }
    log_.Write("recv dev=%s kind=%s n=%lld total=%lld%s from=%s", device.name.c_str(), KindName(kind),
               device.counts[static_cast<int>(kind)], device.total, BlockField(request.block).c_str(),
               fromText.c_str());

    // Both faults end the request with no reply and no state change; the || skips the Ignore
    // check, and its log line, when a drop already fired. The cut check still runs, since the
    // request was counted.
    if (!Firing(FaultType::DropRequest, index, request).empty() || !Firing(FaultType::Ignore, index, request).empty())
        return CutIfDue(device);

    auto ignore = [&](const char* reason) {
        log_.Write("ignore dev=%s kind=%s reason=%s", device.name.c_str(), KindName(kind), reason);
    };
    Bytes reply;
    // While starting the boot loader or restarting, the device answers nothing at all.
    if (device.mode == Mode::StartingBootLoader || device.mode == Mode::Restarting) {
        ignore("silent");
    } else if (kind == Kind::Query) {
        // Builds the device-info record: version 0.0 in the boot loader, address and netmask high
        // byte first, then the MAC and the extra bytes, which by their size fill the record to its
        // end.
        DeviceInfoRecord record{};
        std::copy(kDeviceInfoMagic.begin(), kDeviceInfoMagic.end(), record.bytes);
        bool bootLoader = device.mode == Mode::BootLoader;
        record.bytes[kRecordVersionMajor] = bootLoader ? 0 : device.version.major;
        record.bytes[kRecordVersionMinor] = bootLoader ? 0 : device.version.minor;
        for (int b = 0; b < kAddressSize; ++b) {
            record.bytes[kRecordAddress + b] = static_cast<std::uint8_t>(device.config.address >> (24 - 8 * b));
            record.bytes[kRecordNetmask + b] = static_cast<std::uint8_t>(device.config.netmask >> (24 - 8 * b));
        }
        std::copy(device.config.mac.begin(), device.config.mac.end(), record.bytes + kRecordMac);
        std::copy(device.config.extra.begin(), device.config.extra.end(), record.bytes + kRecordMac + kMacSize);
        reply.assign(record.bytes, record.bytes + kDeviceInfoSize);
    } else if (kind == Kind::EnterBootLoader) {
        reply.assign(kAckMagic.begin(), kAckMagic.end());
        if (device.mode == Mode::BootLoader) {
            if (!device.image.empty())
                log_.Write("discard dev=%s blocks=%zu", device.name.c_str(), device.image.size());
            ClearImage(device);
        } else if (Firing(FaultType::StayInApplication, index, request).empty()) {
            Deliver(index, request, std::move(reply), from);
            SetMode(device, Mode::StartingBootLoader);
            // The timer captures the index and looks the device up when it runs.
            Schedule(options_.bootLoaderDelayMs, [this, index] {
                Device& d = devices_[index];
                ClearImage(d);
                SetMode(d, Mode::BootLoader);
            });
            return CutIfDue(device);
        }
    } else if (kind == Kind::WriteBlock) {
        if (device.mode != Mode::BootLoader) {
            ignore("mode");
        } else {
            // The reply is the ack magic followed by an echo of the block number and data, the
            // bytes after the request's magic.
            StoreBlock(device, *request.block, data + kMagicSize);
            reply.assign(kAckMagic.begin(), kAckMagic.end());
            reply.insert(reply.end(), data + kMagicSize, data + kWriteBlockSize);
        }
    } else if (kind == Kind::Reboot) {
        if (device.mode != Mode::BootLoader) {
            ignore("mode");
        } else {
            // The image is written before the ack goes out, and whether the restart fails is
            // decided now, so the fault is logged with this request. After restartDelayMs the
            // device is either back in its boot loader or runs newVersion in the application; the
            // stored blocks stay in both cases.
            WriteImage(device);
            // The new firmware may fail to start: the device comes back in
            // its boot loader, blocks and versions untouched.
            const bool backInBootLoader = !Firing(FaultType::RestartInBootLoader, index, request).empty();
            Deliver(index, request, Bytes(kAckMagic.begin(), kAckMagic.end()), from);
            SetMode(device, Mode::Restarting);
            Schedule(options_.restartDelayMs, [this, index, backInBootLoader] {
                Device& d = devices_[index];
                if (backInBootLoader) {
                    SetMode(d, Mode::BootLoader);
                    return;
                }
                d.version = d.config.newVersion;
                SetMode(d, Mode::Application);
            });
            return CutIfDue(device);
        }
    }
    // Queries, writes and boot-loader enters send here; ignored requests leave the reply empty.
    // The cut check comes after delivery, so the request that reaches cutAfter still gets an
    // immediate reply, while a delayed one meets the cut in SendBatch.
    if (!reply.empty())
        Deliver(index, request, std::move(reply), from);
    CutIfDue(device);
}

// Applies the reply faults in a fixed order: drop; bare ack replacing the reply; CorruptEcho
// flipping rule->byte only on a non-bare reply of kWriteBlockSize; WrongMagic overwriting the
// leading bytes, or setting the first to 'X'. The magic text is taken after these, so the send log
// shows what leaves. Then split, delays, duplicates, late copies and foreign sources shape the
// Batch. Each Firing call logs the rules it fires.
void Simulator::Deliver(std::size_t index, const Request& request, Bytes reply, Peer to)
{
    if (!Firing(FaultType::DropReply, index, request).empty())
        return;
    bool bare = !Firing(FaultType::BareAck, index, request).empty();
    if (bare)
        reply.assign(kAckMagic.begin(), kAckMagic.end());
    if (!bare && reply.size() == static_cast<std::size_t>(kWriteBlockSize))
        for (const FaultRule* rule : Firing(FaultType::CorruptEcho, index, request))
            reply[rule->byte] ^= 0xFF;
    for (const FaultRule* rule : Firing(FaultType::WrongMagic, index, request)) {
        if (rule->magic)
            std::copy(rule->magic->begin(), rule->magic->end(), reply.begin());
        else
            reply[0] = 'X';
    }

    Batch batch;
    batch.device = index;
    batch.kind = request.kind;
    batch.to = to;
    batch.replyText = MagicText(reply.data(), reply.size());
    batch.block = request.block;
    auto split = Firing(FaultType::SplitReply, index, request);
    if (!split.empty()) {
        // Only the first split rule counts. A split point at or past the end halves the reply,
        // e.g. a 20-byte reply with splitAt 25 goes out as 10 and 10; splitAt 0 gives an empty
        // first part.
        std::size_t at = static_cast<std::size_t>(split.front()->splitAt);
        if (at >= reply.size())
            at = reply.size() / 2;
        batch.parts.emplace_back(reply.begin(), reply.begin() + static_cast<long>(at));
        batch.parts.emplace_back(reply.begin() + static_cast<long>(at), reply.end());
    } else {
        batch.parts.push_back(std::move(reply));
    }
    // Delays add up: rules of 100 and 50 ms give 150 ms. Each late duplicate counts from that
    // total, so a 200 ms late rule sends at 350 ms.
    int delay = 0;
    for (const FaultRule* rule : Firing(FaultType::DelayReply, index, request))
        delay += rule->ms;
    // copies starts at 1, the reply itself; each fired DuplicateReply rule adds one more.
    batch.copies += static_cast<int>(Firing(FaultType::DuplicateReply, index, request).size());
    std::vector<int> late;
    for (const FaultRule* rule : Firing(FaultType::LateDuplicate, index, request))
        late.push_back(delay + rule->ms);
    for (const FaultRule* rule : Firing(FaultType::Foreign, index, request))
        batch.foreignSources.push_back(rule->from);

    // Each late copy is one copy from the device's own address, without foreign sources, tagged
    // "late" and scheduled apart from the main batch.
    for (int ms : late) {
        Batch again = batch;
        again.copies = 1;
        again.foreignSources.clear();
        again.copy = "late";
        Schedule(ms, [this, again] { SendBatch(again); });
    }
    // With no delay the batch is sent now, before HandleRequest's cut check.
    if (delay > 0)
        Schedule(delay, [this, batch] { SendBatch(batch); });
    else
        SendBatch(batch);
}

// Checks the cut at send time, which matters for delayed and late batches. Each foreign source
// sends every part first, then the device's copies follow; the first copy carries batch.copy (null
// or "late") and the rest are tagged "duplicate". The log shows from= only for a source other than
// the device.
void Simulator::SendBatch(const Batch& batch)
{
    Device& device = devices_[batch.device];
    if (device.cut) {
        log_.Write("drop dev=%s for=%s reason=cut", device.name.c_str(), KindName(batch.kind));
        return;
    }
    const std::string toText = PeerText(batch.to.address, batch.to.port);
    auto send = [&](Ipv4 source, const char* copy) {
        for (std::size_t p = 0; p < batch.parts.size(); ++p) {
            const Bytes& part = batch.parts[p];
            char partText[48] = "";
            if (batch.parts.size() > 1)
                std::snprintf(partText, sizeof partText, " part=%zu/%zu", p + 1, batch.parts.size());
            std::string sourceText = source == device.config.address ? "" : " from=" + Ipv4Text(source);
            log_.Write("send dev=%s for=%s reply=%s size=%zu to=%s%s%s%s%s%s", device.name.c_str(),
                       KindName(batch.kind), batch.replyText.c_str(), part.size(), toText.c_str(),
                       BlockField(batch.block).c_str(), partText, copy ? " copy=" : "", copy ? copy : "",
                       sourceText.c_str());
            SendDatagram(source, batch.to, part);
        }
    };
    for (Ipv4 source : batch.foreignSources)
        send(source, "foreign");
    for (int c = 0; c < batch.copies; ++c)
        send(device.config.address, c == 0 ? batch.copy : "duplicate");
}

// Refuses destinations of port 0, address 0, broadcast or multicast, and in loopback mode any
// destination or source off loopback. Loopback mode sends from the socket bound to the source; a
// source without one leaves sent at -1 and is logged as a send error. Namespace mode sets the
// source through IP_PKTINFO on the wildcard socket.
bool Simulator::SendDatagram(Ipv4 source, Peer to, const Bytes& datagram)
{
    // Never a broadcast, never off loopback in loopback mode.
    if (to.port == 0 || to.address == 0 || to.address == kLimitedBroadcast || IsMulticast(to.address) ||
        (loopbackOnly_ && (!IsLoopback(to.address) || !IsLoopback(source)))) {
        log_.Write("error what=refused-destination to=%s", PeerText(to.address, to.port).c_str());
        return false;
    }
    sockaddr_in destination = SocketAddress(to.address, to.port);
    ssize_t sent = -1;
    if (loopbackOnly_) {
        auto socket = loopbackSockets_.find(source);
        if (socket != loopbackSockets_.end())
            sent = sendto(socket->second, datagram.data(), datagram.size(), 0,
                          reinterpret_cast<sockaddr*>(&destination), sizeof destination);
    } else {
        iovec io{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        // Interface (any), source address, unused destination.
        in_pktinfo info{0, {htonl(source)}, {0}};
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        sent = sendmsg(wildcardSocket_, &message, 0);
    }
    // A partial send counts as a failure like an error.
    if (sent != static_cast<ssize_t>(datagram.size())) {
        log_.Write("error what=send from=%s to=%s errno=%d", Ipv4Text(source).c_str(),
                   PeerText(to.address, to.port).c_str(), errno);
        return false;
    }
    return true;
}

// Logs the new mode. The boot loader always shows version 0.0, the application its current
// version, and the transitional modes show none.
void Simulator::SetMode(Device& device, Mode mode)
{
    device.mode = mode;
    char version[32] = "";
    if (mode == Mode::BootLoader)
        std::snprintf(version, sizeof version, " version=0.0");
    else if (mode == Mode::Application)
        std::snprintf(version, sizeof version, " version=%d.%d", device.version.major, device.version.minor);
    log_.Write("mode dev=%s mode=%s%s", device.name.c_str(), DeviceModeName(mode), version);
}

// Keeps the block number together with its data. A number seen for the first time is appended and
// its index remembered; a repeat overwrites that entry, so blocks 2, 1, 2 give an image of [2, 1]
// holding the later data for 2.
void Simulator::StoreBlock(Device& device, std::uint16_t number, const std::uint8_t* numberAndData)
{
    ImageBlock block{};
    std::copy(numberAndData, numberAndData + block.size(), block.begin());
    auto [slot, added] = device.imageSlot.try_emplace(number, device.image.size());
    if (added)
        device.image.push_back(block);
    else
        device.image[slot->second] = block;
}

// Both are cleared together, since imageSlot holds indices into image.
void Simulator::ClearImage(Device& device)
{
    device.image.clear();
    device.imageSlot.clear();
}

// Concatenates the blocks in first-arrival order, each with its number, into DIR/NAME.img through
// a hidden temporary file and a rename, so the file is never seen half written. An empty image
// gives an empty file; no image directory writes nothing. A failure is logged, and the reboot goes
// on.
void Simulator::WriteImage(Device& device)
{
    if (options_.imageDir.empty())
        return;
    std::string path = options_.imageDir + "/" + device.name + ".img";
    std::string temporary = options_.imageDir + "/." + device.name + ".img.tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    bool good = file != nullptr;
    for (const auto& block : device.image)
        good = good && std::fwrite(block.data(), 1, block.size(), file) == block.size();
    // An opened file is closed even after a failed write, and both results must be good.
    if (file)
        good = std::fclose(file) == 0 && good;
    if (!good || std::rename(temporary.c_str(), path.c_str()) != 0) {
        log_.Write("error what=image dev=%s file=%s errno=%d", device.name.c_str(), path.c_str(), errno);
        std::fprintf(stderr, "veldsim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    log_.Write("image dev=%s blocks=%zu file=%s", device.name.c_str(), device.image.size(), path.c_str());
}

// Cuts once, when the counted total equals cutAfter exactly, and never after a restore. Since a
// cut device counts nothing, the total stops at cutAfter; with cutAfter 3, the third request is
// handled, then everything is dropped.
void Simulator::CutIfDue(Device& device)
{
    if (device.config.cutAfter && !device.cut && !device.cutOver && device.total == *device.config.cutAfter) {
        device.cut = true;
        log_.Write("cut dev=%s after=%lld", device.name.c_str(), device.total);
    }
}

// Only devices that are cut now are marked cutOver; a device not yet cut can still be cut later.
void Simulator::RestoreLinks()
{
    for (auto& device : devices_)
        if (device.cut) {
            device.cut = false;
            device.cutOver = true;
            log_.Write("restore dev=%s", device.name.c_str());
        }
}

// timerOrder_ breaks ties, so timers due at the same instant run in the order they were scheduled;
// std::greater makes the queue yield the earliest first.
void Simulator::Schedule(int ms, std::function<void()> action)
{
    timers_.push({Clock::now() + std::chrono::milliseconds(ms), timerOrder_++, std::move(action)});
}

// Runs every timer due at one snapshot of the clock. The action is copied out before pop, since
// pop destroys the top; a timer scheduled from inside an action falls due after the snapshot and
// waits for the next pass, when poll's timeout is then 0.
void Simulator::RunDueTimers()
{
    auto now = Clock::now();
    while (!timers_.empty() && timers_.top().due <= now) {
        auto action = timers_.top().action;
        timers_.pop();
        action();
    }
}

} // namespace veldsim
