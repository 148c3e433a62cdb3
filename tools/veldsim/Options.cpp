/*
 * Turns the command line into Options. Each option's handler parses and checks its value as CLI11
 * meets it, and collects explicit devices, generation settings, defaults and fault rules in local
 * state. After parsing, pending devices are resolved against those defaults and generated devices
 * are laid out at consecutive addresses. The full device list is then checked for its size,
 * unicast addresses, duplicates, and clashes with foreign-sender addresses. Every problem is
 * thrown as a UsageError.
 */
#include "Options.h"

#include "HexDigits.h"

#include <CLI/CLI.hpp>

#include <net/if.h>

#include <climits>
#include <functional>
#include <set>

namespace veldsim {

// main prints this text to standard output for --help and exits 0.
const char* const kHelpText = R"(Usage: veldsim [OPTION]...
Plays one or many simulated VELD devices in one process: each answers on UDP
port 3000 of its own IPv4 address, replying to the sender's address and port.

Devices (at least one):
  --device IP[,KEY=VALUE|,bootloader]...
                        one device (repeatable); keys:
                          mac=AA:BB:CC:DD:EE:FF  its MAC (default 02:00 and the
                                                 four address bytes)
                          mask=A.B.C.D           netmask it reports
                          version=X.Y            its firmware version
                          new-version=X.Y        version it runs after a reboot
                                                 from the boot loader
                          extra=HEX              bytes 19-30 of its JTC reply,
                                                 24 hex digits
                          cut-after=N            as --cut-after, for this device
                          bootloader             starts in the boot loader (0.0)
  --devices N           N more devices at consecutive addresses from --first-ip,
                        skipping addresses whose host part under --mask is all
                        zeros or all ones
  --first-ip A.B.C.D    first address for --devices
  --first-mac MAC       first MAC for --devices, counting up (default: from
                        each address, as for --device)
  --mask A.B.C.D        default netmask (255.255.255.0)
  --version X.Y         default firmware version (1.0); 0.0 is refused, it is
                        what the boot loader reports
  --new-version X.Y     default version after a reboot (default: the device's
                        version with the minor number one higher)
  --extra HEX           default bytes 19-30, 24 hex digits (zeros)

Timing:
  --bootloader-delay MS time from the JTA answering JTL until the boot loader
                        runs (500)
  --restart-delay MS    time from the JTA answering JTX until the new firmware
                        runs (500); while starting either, a device is silent

Output:
  --log FILE            one line per event ('-': standard error), see Log
  --ready-file PATH     created once the sockets are bound and every address
                        is in place
  --image-dir DIR       on each JTX, write DIR/<ip>.img: the blocks received
                        since the boot loader started, 66 bytes each (2-byte
                        block number, 64 data bytes), one per block number, in
                        the order each number first arrived; a later block
                        with a number already received replaces that block's
                        data where it stands, as flash written at the block's
                        address would

Network:
  --assign-addresses IFACE
                        add each device and foreign address that is not yet
                        local to IFACE as /32 (one 'ip -batch -');
                        private network namespace only
  --foreign-from A.B.C.D
                        same as --fault foreign:all:from=A.B.C.D

Faults:
  --seed N              seed of the pct draws (1); a draw depends only on the
                        seed, the rule, the device and the occurrence number
  --cut-after N         each device hears nothing after the N-th request it
                        received (requests lost, no replies, delayed replies
                        lost) until SIGUSR1 restores the link, once; its mode,
                        versions and received blocks are kept; 0 cuts from the
                        start
  --fault NAME[:KIND][:KEY=VALUE]...
                        commit a fault (repeatable). KIND is JTD, JTL, JTW,
                        JTX or all (the default, except for faults that fit
                        one kind). Keys for every fault:
                          pct=P      on P percent of the requests (0-100)
                          nth=N      on the N-th request of KIND at each
                                     device (with all: the N-th of any kind);
                                     also nth=N-M and nth=N- (N onwards)
                          ip=A.B.C.D at this device only
                          block=NNNN JTW for this block only (four hex
                                     digits, as logged); nth then counts
                                     the tries of that block
                          mode=M     only while the device is in mode M
                                     (application, boot-loader, ...; as
                                     logged)
                        Without pct and nth it fires every time; with both,
                        when either says so. Requests lost to a cut are not
                        counted. Faults:
    drop-request        the request is lost: no effect, no reply
    ignore              the device ignores the request: no effect, no reply
    stay-in-application (JTL) answers JTA but stays in its application and
                        keeps reporting its version
    restart-in-boot-loader (JTX) answers JTA, but the new firmware does not
                        start: the device comes back in its boot loader (0.0)
    drop-reply          the device acts on the request; the reply is lost
    bare-ack            (JTW) answers a bare 3-byte JTA, not the echo
    corrupt-echo        (JTW) [byte=I] inverts byte I of the echo (3-68; 3
                        and 4 are the block number; default 5, the first
                        data byte)
    wrong-magic         [magic=ABC] replies with another magic (default: the
                        first letter made X, e.g. XTA, XTC)
    split-reply         [at=N] sends the reply as two datagrams, bytes 0..N-1
                        then the rest (default 10; a reply not longer than N
                        is cut in half)
    delay-reply         [ms=MS] sends the reply MS later (1000)
    duplicate-reply     sends the reply twice
    late-duplicate      [ms=MS] sends the reply again MS later (300), e.g. the
                        echo of block k after the program moved on to k+1
    foreign             from=A.B.C.D just before the reply, sends the same
                        datagrams to the same destination from A.B.C.D port
                        3000 (it must be an address of this namespace, see
                        --assign-addresses)
                        Faults on one request apply in the order listed.

  -h, --help            show this text

What a device does:
  JTD  answers JTC (31 bytes) in its application and in the boot loader (0.0).
  JTL  in its application: answers JTA, starts the boot loader after
       --bootloader-delay. In the boot loader: answers JTA, stays, and drops
       the blocks received so far (a new upgrade starts).
  JTW  in the boot loader: keeps the block under its number (a number
       already received has its data replaced), answers the 69-byte echo.
       In its application: ignored.
  JTX  in the boot loader: writes the image (--image-dir), answers JTA,
       restarts its application after --restart-delay, reporting its new
       version. In its application: ignored.
  JTD, JTL and JTX are exactly 3 bytes, JTW exactly 69; a datagram of any
  other size or magic is ignored in every mode (logged as 'bad'). Requests to
  255.255.255.255, or to a device's subnet broadcast address, reach every
  device they cover. A device keeps its address in every mode.

Safety:
  Runs only if every device and foreign address is in 127.0.0.0/8 (it then
  binds those addresses only and answers 127/8 senders only), or in a private
  network namespace: its own differs from PID 1's, or, when PID 1's cannot be
  read, VZ_IN_PRIVATE_NETNS=1 and no interface but lo, vz<k> and vzd<k>.
  VELDSIM_TREAT_AS_MACHINE_NETNS=1 makes it assume the machine's namespace.
  It never sends a broadcast. In a private namespace one socket on
  0.0.0.0:3000 serves every device, so one veldsim runs per namespace.

Signals: SIGUSR1 restores cut links; SIGTERM and SIGINT stop it (exit 0).

Log: one line per event, '<ms since start> <event> key=value...':
  assign interface= addresses=   start mode=loopback|namespace devices= seed=
  pid=   ready
  recv dev= kind= n= total= [block=HHHH] from=   (n counts KIND at the device,
                                                  block is the two bytes sent)
  bad from= to= size= head= reason=              (malformed, sender, no-device)
  drop dev= kind=|for= reason=cut                (lost to a cut)
  fault dev= name= kind= n= rule=                (rule counts --fault from 1)
  ignore dev= kind= reason=mode|silent           (out of mode, or starting)
  send dev= for= reply= size= to= [block=] [part=i/2] [copy=duplicate|late|
       foreign] [from=]
  mode dev= mode=application|starting-boot-loader|boot-loader|restarting
       [version=]
  discard dev= blocks=   image dev= blocks= file=   cut dev= after=
  restore dev=   signal name=   error what= ...   stop signal=

Exit status: 0 stopped by a signal, 1 failure while running, 2 bad arguments
or refused to run.
)";

namespace {

// A --device as written. Each empty optional takes the command-line default only in resolve, after
// parsing, so a --version or --mask given after the --device still applies to it.
struct PendingDevice {
    Ipv4 address = 0;
    std::optional<Ipv4> netmask;
    std::optional<MacBytes> mac;
    std::optional<Version> version;
    std::optional<Version> newVersion;
    std::optional<ExtraBytes> extra;
    bool startInBootLoader = false;
    std::optional<long long> cutAfter;
};

// Accepts exactly 17 characters: six hex pairs, each but the last followed by ':' or '-', and the
// two separators may be mixed, e.g. 02:00-7f:00:00:01.
MacBytes ParseMac(const std::string& what, std::string_view text)
{
    MacBytes mac{};
    // Two digits a byte, a separator between bytes.
    bool good = text.size() == 3 * mac.size() - 1;
    for (std::size_t i = 0; good && i < mac.size(); ++i) {
        int high = HexDigitValue(static_cast<unsigned char>(text[i * 3]));
        int low = HexDigitValue(static_cast<unsigned char>(text[i * 3 + 1]));
        // The i + 1 == mac.size() test skips the separator check after the last pair, which also
        // keeps text[17] from being read.
        good = high >= 0 && low >= 0 && (i + 1 == mac.size() || text[i * 3 + 2] == ':' || text[i * 3 + 2] == '-');
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    if (!good)
        throw UsageError(what + ": a MAC address looks like AA:BB:CC:DD:EE:FF, not '" + std::string(text) + "'");
    return mac;
}

ExtraBytes ParseExtra(const std::string& what, std::string_view text)
{
    ExtraBytes extra{};
    // The length must be two digits per byte of ExtraBytes before HexToBytes converts them; a
    // conversion failure gives the same message.
    if (text.size() != 2 * extra.size() ||
        !HexToBytes(text.data(), static_cast<std::int32_t>(text.size()), extra.data()))
        throw UsageError(what + ": extra takes exactly 24 hex digits, not '" + std::string(text) + "'");
    return extra;
}

Version ParseVersion(const std::string& what, std::string_view text)
{
    // Without a dot, both parts stay empty and the text is refused. Each part must be 0 to 255, so
    // 1.256 fails.
    auto dot = text.find('.');
    std::optional<long long> major, minor;
    if (dot != std::string_view::npos) {
        major = ParseInteger(text.substr(0, dot));
        minor = ParseInteger(text.substr(dot + 1));
    }
    if (!major || !minor || *major < 0 || *major > 255 || *minor < 0 || *minor > 255)
        throw UsageError(what + ": a version is X.Y, each 0 to 255, not '" + std::string(text) + "'");
    if (*major == 0 && *minor == 0)
        throw UsageError(what + ": version 0.0 is what the boot loader reports; use ',bootloader' to start there");
    return {static_cast<std::uint8_t>(*major), static_cast<std::uint8_t>(*minor)};
}

Ipv4 ParseAddress(const std::string& what, std::string_view text)
{
    auto address = ParseIpv4(text);
    if (!address)
        throw UsageError(what + ": not an IPv4 address: '" + std::string(text) + "'");
    return *address;
}

// Both bounds are inclusive and are named in the error message.
long long ParseCount(const std::string& what, std::string_view text, long long low, long long high)
{
    auto value = ParseInteger(text);
    if (!value || *value < low || *value > high)
        throw UsageError(what + ": takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", not '" + std::string(text) + "'");
    return *value;
}

PendingDevice ParseDevice(std::string_view text)
{
    // Every error for this device quotes the whole --device text, so the user sees which of
    // several devices failed.
    const std::string what = "--device '" + std::string(text) + "'";
    PendingDevice device;
    auto comma = text.find(',');
    device.address = ParseAddress(what, text.substr(0, comma));
    // text is shortened past each comma consumed, so find(',') always searches the unread rest. A
    // trailing comma leaves an empty item, which is refused as not key=value.
    while (comma != std::string_view::npos) {
        text.remove_prefix(comma + 1);
        comma = text.find(',');
        auto item = text.substr(0, comma);
        auto equals = item.find('=');
        auto key = item.substr(0, equals);
        // With no '=', value stays empty and only the bare word bootloader is accepted.
        auto value = equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
        // bootloader=1 contains an '=', so it misses this branch and is reported as an unknown
        // key.
        if (key == "bootloader" && equals == std::string_view::npos)
            device.startInBootLoader = true;
        else if (equals == std::string_view::npos)
            throw UsageError(what + ": expected key=value or bootloader, not '" + std::string(item) + "'");
        else if (key == "mac")
            device.mac = ParseMac(what, value);
        else if (key == "mask")
            device.netmask = ParseAddress(what, value);
        else if (key == "version")
            device.version = ParseVersion(what, value);
        else if (key == "new-version")
            device.newVersion = ParseVersion(what, value);
        else if (key == "extra")
            device.extra = ParseExtra(what, value);
        else if (key == "cut-after")
            device.cutAfter = ParseCount(what + " cut-after", value, 0, 1LL << 40);
        else
            throw UsageError(what + ": unknown key '" + std::string(key) + "'");
    }
    return device;
}

bool IsNetworkOrBroadcast(Ipv4 address, Ipv4 mask)
{
    Ipv4 host = ~mask;
    // Masks of /31 and /32 have no such addresses.
    if (host < 3)
        return false;
    return (address & host) == 0 || (address & host) == host;
}

// The default new version adds one to the minor number and carries into major at 255. For example,
// 1.255 gives 2.0, and 255.255 becomes 1.0 rather than 0.0, the boot loader's version.
Version NextVersion(Version v)
{
    if (v.minor < 255)
        return {v.major, static_cast<std::uint8_t>(v.minor + 1)};
    return {static_cast<std::uint8_t>(v.major < 255 ? v.major + 1 : 1), 0};
}

// Caps both --devices and the final count of explicit plus generated devices.
constexpr long long kMaxDevices = 100000;

} // namespace

Options ParseOptions(int argc, const char* const* argv)
{
    // These locals hold the command-line defaults and generation settings. They are applied only
    // after app.parse, so where they stand relative to --device does not matter.
    Options options;
    std::vector<PendingDevice> explicitDevices;
    std::optional<long long> generateCount;
    std::optional<Ipv4> firstIp;
    std::optional<MacBytes> firstMac;
    // Ipv4 keeps the first octet in the high byte, so 0xFFFFFF00u is 255.255.255.0.
    Ipv4 mask = 0xFFFFFF00u;
    Version version{1, 0};
    std::optional<Version> newVersion;
    ExtraBytes extra{};
    std::optional<long long> cutAfter;

    CLI::App app("", "veldsim");
    // Arguments that are no option are reported below, in veldsim's words.
    app.allow_extras();
    // Each option is handled where it stands, so a repeated one keeps its last
    // value, the first bad value is the one reported, and --fault and
    // --foreign-from number their rules in command-line order.
    auto on = [&app](const std::string& name, const std::function<void(const std::string&)>& handle) {
        // name and handle are copied into the callback because it runs during app.parse, after on
        // has returned. An empty value is refused first, so every handler sees non-empty text.
        app.add_option_function<std::string>(name,
                                             [name, handle](const std::string& text) {
                                                 if (text.empty())
                                                     throw UsageError(name + " needs a value");
                                                 handle(text);
                                             })
            ->trigger_on_parse();
    };
    on("--device", [&](const std::string& text) { explicitDevices.push_back(ParseDevice(text)); });
    on("--devices", [&](const std::string& text) { generateCount = ParseCount("--devices", text, 1, kMaxDevices); });
    on("--first-ip", [&](const std::string& text) { firstIp = ParseAddress("--first-ip", text); });
    on("--first-mac", [&](const std::string& text) { firstMac = ParseMac("--first-mac", text); });
    on("--mask", [&](const std::string& text) { mask = ParseAddress("--mask", text); });
    on("--version", [&](const std::string& text) { version = ParseVersion("--version", text); });
    on("--new-version", [&](const std::string& text) { newVersion = ParseVersion("--new-version", text); });
    on("--extra", [&](const std::string& text) { extra = ParseExtra("--extra", text); });
    on("--bootloader-delay", [&](const std::string& text) {
        options.bootLoaderDelayMs = static_cast<int>(ParseCount("--bootloader-delay", text, 0, 3600000));
    });
    on("--restart-delay", [&](const std::string& text) {
        options.restartDelayMs = static_cast<int>(ParseCount("--restart-delay", text, 0, 3600000));
    });
    on("--image-dir", [&](const std::string& text) { options.imageDir = text; });
    on("--log", [&](const std::string& text) { options.logPath = text; });
    on("--ready-file", [&](const std::string& text) { options.readyFile = text; });
    // IFNAMSIZ counts the terminating null, so a name of IFNAMSIZ characters or more cannot be an
    // interface. A newline would split a line of the 'ip -batch -' input that the help text
    // describes.
    on("--assign-addresses", [&](const std::string& text) {
        if (text.size() >= IFNAMSIZ || text.find_first_of(" /\t\n") != std::string::npos)
            throw UsageError("--assign-addresses: not an interface name: '" + text + "'");
        options.assignInterface = text;
    });
    // --foreign-from is rewritten as fault text, so it is parsed by ParseFault and numbered among
    // the --fault rules in command-line order.
    on("--foreign-from",
       [&](const std::string& text) { options.faults.push_back(ParseFault("foreign:all:from=" + text)); });
    on("--seed", [&](const std::string& text) {
        // The range ends at LLONG_MAX, so seeds of 2^63 and above cannot be given even though the
        // field is unsigned 64-bit.
        options.seed = static_cast<std::uint64_t>(ParseCount("--seed", text, 0, LLONG_MAX));
    });
    on("--cut-after", [&](const std::string& text) { cutAfter = ParseCount("--cut-after", text, 0, 1LL << 40); });
    on("--fault", [&](const std::string& text) { options.faults.push_back(ParseFault(text)); });

    try {
        // CLI11's default help flag throws CallForHelp. Returning at once skips the device checks
        // below, so --help alone needs no --device.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        options.help = true;
        return options;
    } catch (const CLI::ArgumentMismatch&) {
        // Arguments run short only when an option that takes a value comes last.
        const std::string_view last = argv[argc - 1];
        throw UsageError(std::string(last.substr(0, last.find('='))) + " needs a value");
    } catch (const CLI::ParseError& error) {
        throw UsageError(error.what());
    }
    // allow_extras leaves unknown options and stray words here; only the first one is named.
    if (!app.remaining().empty())
        throw UsageError("unknown option '" + app.remaining().front() + "'");

    // --devices and --first-ip must be given together or not at all, and --first-mac is accepted
    // only alongside them.
    if (generateCount.has_value() != firstIp.has_value())
        throw UsageError("--devices and --first-ip go together");
    if (firstMac && !generateCount)
        throw UsageError("--first-mac needs --devices");

    // Per-device values win over command-line defaults. newVersion falls back to --new-version and
    // then to NextVersion of this device's own resolved version, so version=2.3 defaults to 2.4.
    auto resolve = [&](const PendingDevice& pending) {
        DeviceConfig device;
        device.address = pending.address;
        device.netmask = pending.netmask.value_or(mask);
        device.version = pending.version.value_or(version);
        device.newVersion = pending.newVersion ? *pending.newVersion : newVersion.value_or(NextVersion(device.version));
        device.extra = pending.extra.value_or(extra);
        device.startInBootLoader = pending.startInBootLoader;
        // A device's cut-after overrides --cut-after; if both are empty, the device has no cut.
        device.cutAfter = pending.cutAfter ? pending.cutAfter : cutAfter;
        if (pending.mac) {
            device.mac = *pending.mac;
        } else {
            device.mac = {0x02,
                          0x00,
                          static_cast<std::uint8_t>(device.address >> 24),
                          static_cast<std::uint8_t>(device.address >> 16),
                          static_cast<std::uint8_t>(device.address >> 8),
                          static_cast<std::uint8_t>(device.address)};
        }
        return device;
    };

    // Explicit devices come first in the list and are refused if they sit on a network or
    // broadcast address, whereas generated ones below skip such addresses.
    for (const auto& pending : explicitDevices) {
        DeviceConfig device = resolve(pending);
        if (IsNetworkOrBroadcast(device.address, device.netmask))
            throw UsageError("--device " + Ipv4Text(device.address) +
                             ": that is the network or broadcast address under mask " + Ipv4Text(device.netmask));
        options.devices.push_back(device);
    }
    if (generateCount) {
        Ipv4 address = *firstIp;
        // The first MAC is packed into the low 48 bits of a counter so it can count up with
        // carries across bytes; 02:00:00:00:00:ff is followed by 02:00:00:00:01:00.
        std::uint64_t mac = 0;
        if (firstMac)
            for (auto byte : *firstMac)
                mac = (mac << 8) | byte;
        for (long long made = 0; made < *generateCount; ++address) {
            if (address == 0 || IsMulticast(address) || address >= 0xF0000000u)
                throw UsageError("--devices " + std::to_string(*generateCount) + " from " + Ipv4Text(*firstIp) +
                                 " runs out of unicast addresses");
            if (IsNetworkOrBroadcast(address, mask))
                continue;
            PendingDevice pending;
            pending.address = address;
            if (firstMac) {
                MacBytes bytes{};
                for (std::size_t b = 0; b < bytes.size(); ++b)
                    bytes[b] = static_cast<std::uint8_t>(mac >> (8 * (bytes.size() - 1 - b)));
                pending.mac = bytes;
                ++mac;
            }
            options.devices.push_back(resolve(pending));
            ++made;
        }
    }

    if (options.devices.empty())
        throw UsageError("no devices: give --device or --devices with --first-ip");
    // The cap covers the sum of both kinds, so 100000 generated devices plus one --device are
    // refused.
    if (static_cast<long long>(options.devices.size()) > kMaxDevices)
        throw UsageError("at most " + std::to_string(kMaxDevices) + " devices");
    // seen serves as the duplicate check and, below, as the set of device addresses that a foreign
    // sender may not use.
    std::set<Ipv4> seen;
    for (const auto& device : options.devices) {
        Ipv4 a = device.address;
        // This is the only unicast test explicit devices meet; generated ones already passed it in
        // their loop.
        if (a == 0 || a == kLimitedBroadcast || IsMulticast(a) || a >= 0xF0000000u)
            throw UsageError("device address " + Ipv4Text(a) + " is not a unicast address");
        if (!seen.insert(a).second)
            throw UsageError("two devices have the address " + Ipv4Text(a));
    }
    // Applies to rules from both --fault foreign and --foreign-from, since both are
    // FaultType::Foreign.
    for (const auto& rule : options.faults)
        if (rule.type == FaultType::Foreign && seen.count(rule.from))
            throw UsageError("foreign address " + Ipv4Text(rule.from) + " is also a device address");
    return options;
}

} // namespace veldsim
