/*
 * Turns veldup's argument vector into a CommandLine with CLI11. ParseCommandLine builds an app
 * with two subcommands, discover and upgrade, and binds their options straight to the fields of
 * the structure it returns. Help, version and every usage error are answered inside it and
 * reported only through exitNow, so the caller should act on the other fields only when exitNow is
 * empty. Device names and the --unless-version text are checked as strings during the parse and
 * converted to their parsed types only after it succeeds, so those conversions always yield a
 * value.
 */
#include "CommandLine.h"

#include "ExitStatus.h"

#include <CLI/CLI.hpp>

#include <iostream>

#ifndef VELDUP_VERSION
#error "VELDUP_VERSION must give the version"
#endif

namespace {
constexpr const char* kDescription = "Finds VELD devices and upgrades their firmware from a terminal or a script,\n"
                                     "many at once, by the rules of the VIDudezoz wizard (UDP port 3000 on the\n"
                                     "devices, local UDP port 3001).";

constexpr const char* kFooter = R"(
Exit status: 0 done (every target upgraded, or skipped); 1 at least one
target failed, was not found or refused, or did not start, or an internal
error; 2 bad arguments, or more than one target not confirmed; 3 firmware
file rejected; 4 no target found, or none that can be upgraded; 5 UDP port
3001 cannot be used; 130 interrupted (Ctrl-C or SIGTERM).

Run 'veldup COMMAND --help' for more on a command.)";

constexpr const char* kUpgradeFooter = R"(
The file is loaded first (a rejected file sends nothing). The search then
runs as 'discover' does; a --device IP that it did not find is asked
directly, so a device behind a router can be upgraded. More than one target
needs a 'y' on the terminal, or --yes.

Ctrl-C once: no new device starts, the running ones finish. Twice: the
running ones stop at once; the report names the devices left in their boot
loader (firmware 0.0), which running veldup or the wizard again finishes.

Examples:
  veldup upgrade fw.jtf --device 00:0A:1B:2C:3D:4E
  veldup upgrade fw.jtf --all --unless-version 2.1 --yes
  veldup upgrade fw.jtf --device 10.1.2.3 --device 10.1.2.4 --dry-run)";

constexpr const char* kDiscoverFooter = R"(
Sends the query 25 times, 200 ms apart (about 5 s), on every network port
that can broadcast, and lists each device that answered, sorted by MAC.
Exit status 0 when any device answered, 4 when none did; 1 for an internal
error, 2 for bad arguments (an --interface that cannot broadcast, say), 5
when UDP port 3001 cannot be used, 130 when interrupted (Ctrl-C or SIGTERM).)";

// An empty string accepts the text, which is how a CLI11 check reports success; any other string
// is the message CLI11 prints for the rejected --device value.
std::string DeviceNameCheck(const std::string& text)
{
    if (ParseDeviceName(text))
        return {};
    return "'" + text +
           "' is no MAC address (AA:BB:CC:DD:EE:FF or AA-BB-CC-DD-EE-FF) and no IPv4 address a device "
           "can have";
}

// Same convention as DeviceNameCheck, for --unless-version: empty accepts, anything else is the
// error message.
std::string VersionCheck(const std::string& text)
{
    return ParseVersion(text) ? std::string() : "a version is X.Y, each 0 to 255, not '" + text + "'";
}
} // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    CLI::App app(kDescription, "veldup");
    app.set_version_flag("--version", "veldup " VELDUP_VERSION);
    // Exactly one subcommand is required, so giving none is a usage error rather than a silent
    // discover.
    app.require_subcommand(1);
    app.footer(kFooter);

    CLI::App* discover = app.add_subcommand("discover", "find the VELD devices and list them");
    discover->add_flag("--json", line.discover.json, "one JSON object a line per device, nothing else on stdout");
    discover->add_option("--interface", line.discover.interface, "search only on this network port")
        ->type_name("IFACE");
    discover->footer(kDiscoverFooter);

    UpgradeOptions& up = line.upgrade;
    // The raw texts are kept here and only turned into DeviceName and FirmwareVersion values after
    // the parse has succeeded.
    std::vector<std::string> deviceTexts;
    std::string unlessVersion;
    CLI::App* upgrade = app.add_subcommand("upgrade", "upgrade the firmware of the devices named, or of all");
    upgrade->add_option("FILE.jtf", up.file, "the firmware file")->required();
    CLI::Option* device =
        upgrade->add_option("--device", deviceTexts, "a target, by MAC or the IPv4 address it reports (repeatable)")
            ->type_name("MAC|IP")
            ->allow_extra_args(false)
            ->check(DeviceNameCheck);
    CLI::Option* all = upgrade->add_flag("--all", up.all, "every device the search finds");
    // Giving both --device and --all is a parse error, which ends with exit status 2.
    device->excludes(all);
    upgrade->add_option("--unless-version", unlessVersion, "skip devices that already report this version")
        ->type_name("X.Y")
        ->check(VersionCheck);
    upgrade
        ->add_option("--parallel", up.parallel,
                     "upgrade at most N devices at once (default " + std::to_string(kDefaultParallel) + ")")
        ->type_name("N")
        ->check(CLI::Range(1, kMostParallel));
    upgrade->add_flag("-y,--yes", up.yes, "go ahead with more than one target without asking");
    upgrade->add_flag("--dry-run", up.dryRun, "show the plan; send nothing but the search's queries");
    upgrade->add_flag("--json", up.json, "JSON Lines events on stdout, nothing else there");
    upgrade->add_option("--interface", up.interface, "search only on this network port")->type_name("IFACE");
    upgrade->footer(kUpgradeFooter);

    try {
        // CLI11 would only say that a command is missing.
        if (argc > 1 && argv[1][0] != '-' && argv[1] != discover->get_name() && argv[1] != upgrade->get_name())
            throw CLI::ValidationError("unknown command '" + std::string(argv[1]) +
                                       "'; the commands are discover and upgrade");
        app.parse(argc, argv);
        // Checked after the parse because neither option is required on its own; raised as a
        // ParseError so it takes the same exit path as CLI11's own errors.
        if (upgrade->parsed() && deviceTexts.empty() && !up.all)
            throw CLI::ValidationError("upgrade", "name the targets with --device MAC|IP, or give --all");
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version, with a Success exit code; app.exit prints
        // the help or version text on standard output and returns that code.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            line.exitNow = app.exit(e);
            return line;
        }
        // Every other error goes to standard error and ends with the usage status.
        std::cerr << "veldup: " << e.what() << "\nRun 'veldup --help' for the commands and their options.\n";
        line.exitNow = kExitUsage;
        return line;
    }

    // Because one subcommand is required and parsed, "not upgrade" can only mean discover.
    line.command = upgrade->parsed() ? CommandLine::Command::Upgrade : CommandLine::Command::Discover;
    for (const auto& text : deviceTexts)
        up.devices.push_back(*ParseDeviceName(text));
    // Empty means the option was not given; a given value already passed VersionCheck.
    if (!unlessVersion.empty())
        up.unlessVersion = ParseVersion(unlessVersion);
    return line;
}
