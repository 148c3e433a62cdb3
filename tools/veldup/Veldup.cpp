/*
 * Carries out veldup's two commands, from parsed options to an exit status. Both choose a
 * broadcast interface, bind the shared port and start its receiver, then search; discover reports
 * what answered, sorted by MAC. Upgrade loads the firmware before binding, selects targets,
 * reports a plan, asks for confirmation when there is more than one target and no --yes, and hands
 * the targets to a Fleet. RunFleet drains the fleet's events at each redraw interval, turning them
 * into report calls and per-target results. The interrupt count, whose handlers RunVeldup
 * installs, is the state that every wait here polls.
 */
#include "Veldup.h"

#include "CommandLine.h"
#include "DeviceSearch.h"
#include "ExitStatus.h"
#include "Fleet.h"
#include "Interrupts.h"
#include "Report.h"
#include "SharedPort.h"
#include "Targets.h"

#include "FirmwareLoader.h"
#include "PortMessage.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace {
using SteadyClock = std::chrono::steady_clock;

// How often the live lines are drawn again, and the interrupt count looked at.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

bool Interrupted()
{
    // Any interrupt at all counts; RunFleet alone tells one press from two.
    return InterruptCount() > 0;
}

double SecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A usage error when the port named cannot broadcast.
int ChooseInterface(SharedPort& port, const std::string& interface, Report& report)
{
    // Done before anything is bound, so a bad interface name costs no port.
    if (!port.SetBroadcastInterface(interface)) {
        report.Note("veldup: no network port named '" + interface + "' that can broadcast");
        return kExitUsage;
    }
    return kExitOk;
}

// The port bound and its receiver running, or the exit status that says why not.
int BindPort(SharedPort& port, Report& report)
{
    int error = 0;
    if (!port.Open(error)) {
        report.Note("veldup: " + PortUnavailableMessage(error));
        return kExitPortUnavailable;
    }
    // The receiver is started only once the port has opened.
    port.Start();
    return kExitOk;
}

int Discover(const DiscoverOptions& options)
{
    const auto report = MakeReport(options.json);
    SharedPort port;
    if (const int status = ChooseInterface(port, options.interface, *report))
        return status;
    if (const int status = BindPort(port, *report))
        return status;
    // The waiting note is only for a person watching: never with JSON output or when stderr is not
    // a terminal.
    if (!options.json && isatty(STDERR_FILENO))
        report->Note("Searching for VELD devices (about 5 s)...");
    std::vector<FoundDevice> found;
    // No addresses are given to search directly. A false result means the interrupt check stopped
    // the search.
    if (!RunSearch(port, {}, Interrupted, found)) {
        report->Note("veldup: interrupted");
        return kExitInterrupted;
    }
    if (found.empty()) {
        report->Note("veldup: no VELD device answered. Check that the devices are powered on and on this network "
                     "segment, that the firewall lets UDP ports 3000 and 3001 through, and that no other program "
                     "holds UDP port 3001.");
        return kExitNoTarget;
    }
    // Sorted by MAC, the order every table of veldup uses.
    std::sort(found.begin(), found.end(),
              [](const FoundDevice& a, const FoundDevice& b) { return MacLess(a.record, b.record); });
    report->Devices(found);
    return kExitOk;
}

// Asks on the terminal; kExitOk for yes.
int Confirm(std::size_t targets, const std::string& file, Report& report)
{
    // With no terminal on stdin nobody can answer, so this is a usage error rather than a silent
    // no.
    if (!isatty(STDIN_FILENO)) {
        report.Note("veldup: " + std::to_string(targets) +
                    " devices would be upgraded, and there is no terminal to confirm on: add --yes to go ahead "
                    "(or --dry-run to see the plan only)");
        return kExitUsage;
    }
    // Pending stdout is flushed first, so earlier output appears before the question on a shared
    // terminal.
    std::fflush(stdout);
    const std::string question = "Upgrade " + std::to_string(targets) + " devices with " + file + "? [y/N] ";
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    std::string answer;
    char c = 0;
    for (;;) {
        // Reads one byte at a time, so nothing after the newline is consumed. A read broken by a
        // signal is retried unless that signal raised the interrupt count; end of input and errors
        // end the answer.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR && !Interrupted())
            continue;
        if (n <= 0 || c == '\n')
            break;
        // Lower-cased, so "Y", "Yes" and "YES" all confirm; anything else, an empty line included,
        // is a no.
        answer += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Checked after the loop, so Ctrl-C at the prompt is reported as an interrupt, not as a
    // refusal.
    if (Interrupted()) {
        report.Note("\nveldup: interrupted; nothing was upgraded");
        return kExitInterrupted;
    }
    if (answer == "y" || answer == "yes")
        return kExitOk;
    report.Note("veldup: not confirmed; nothing was upgraded");
    return kExitUsage;
}

// `notStarted`: why, when it never started.
DeviceResult ResultOf(const DeviceInfoRecord& device, const std::optional<SessionOutcome>& outcome,
                      const std::string& notStarted)
{
    DeviceResult r;
    r.before = device;
    // No outcome means the session never ran, and ran stays false.
    if (!outcome) {
        r.status = DeviceResult::Status::NotStarted;
        r.message = notStarted;
        // Not this run's doing, but it needs finishing all the same.
        if (IsInBootLoader(device))
            r.leftInBootLoader = LeftInBootLoader::Yes;
        return r;
    }
    r.ran = true;
    r.status = outcome->ok ? DeviceResult::Status::Upgraded : DeviceResult::Status::Failed;
    r.message = outcome->message;
    r.after = outcome->after;
    r.blocks = outcome->blocks;
    r.resent = outcome->resent;
    r.staleEchoes = outcome->staleEchoes;
    r.seconds = outcome->seconds;
    r.leftInBootLoader = outcome->leftInBootLoader;
    return r;
}

// For devices left out by selection: there is no session, only the record if there was one, the
// typed name and the reason.
DeviceResult ResultOf(const LeftOut& left, DeviceResult::Status status)
{
    DeviceResult r;
    r.status = status;
    r.before = left.record;
    r.name = left.name;
    r.message = left.reason;
    return r;
}

// How a fleet's run ended: one result per target, in the targets' order.
struct FleetEnd {
    // Set once any Ctrl-C has been acted on, the first one included.
    bool interrupted = false;
    std::vector<DeviceResult> results;
};

// Runs the sessions to their end, reporting as they go.
FleetEnd RunFleet(Fleet& fleet, const std::vector<DeviceInfoRecord>& targets, Report& report)
{
    // The message for targets left without an outcome. It is replaced when the fleet cannot start
    // a thread, since then an interrupt is not the cause.
    std::string notStarted = "interrupted";
    if (const auto error = fleet.Start()) {
        notStarted = "no thread to run it: " + *error;
        report.Note("veldup: cannot start another thread (" + *error +
                    "): no further device starts; those running finish.");
    }
    // One slot per target index, filled on that target's Done event or, for those with none, after
    // the loop.
    std::vector<std::optional<DeviceResult>> results(targets.size());
    bool stopping = false, aborting = false;
    std::vector<FleetEvent> events;
    for (bool more = true; more;) {
        events.clear();
        // Waits up to the redraw interval. It returns false once the fleet has nothing more, and
        // the body still handles that last batch.
        more = fleet.TakeEvents(events, kRedrawInterval);
        for (const FleetEvent& e : events) {
            switch (e.kind) {
            case FleetEvent::Kind::Started: report.Started(e.device); break;
            case FleetEvent::Kind::Phase: report.Phase(e.device, e.phase); break;
            case FleetEvent::Kind::Progress: report.Progress(e.device, e.percent, e.blocks); break;
            case FleetEvent::Kind::Done:
                // e.device indexes targets and Outcomes alike.
                results[e.device] = ResultOf(targets[e.device], fleet.Outcomes()[e.device], notStarted);
                report.Done(e.device, *results[e.device]);
                break;
            }
        }
        // Called on every pass, events or not, so the live lines are redrawn about once per
        // interval.
        report.Tick();
        const int interrupts = InterruptCount();
        // Two or more presses abort, once; a single press only stops new starts. Testing the
        // higher count first means two quick presses abort without the stop notice.
        if (interrupts >= 2 && !aborting) {
            stopping = aborting = true;
            fleet.Abort();
            report.Note("veldup: interrupted again: stopping the running upgrades now.");
        } else if (interrupts == 1 && !stopping) {
            stopping = true;
            fleet.StopStarting();
            report.Note("veldup: Ctrl-C: no new device starts; the " + std::to_string(fleet.Running()) +
                        " running finish. Ctrl-C again stops them at once.");
        }
    }
    FleetEnd end;
    end.interrupted = stopping;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Those that never started end here.
        if (!results[i]) {
            results[i] = ResultOf(targets[i], fleet.Outcomes()[i], notStarted);
            // The index is passed only for a session that ran.
            report.Done(results[i]->ran ? std::optional(i) : std::nullopt, *results[i]);
        }
        end.results.push_back(std::move(*results[i]));
    }
    return end;
}

int Upgrade(const UpgradeOptions& options)
{
    // Taken before loading and searching, so the summary's time covers the whole run.
    const auto start = SteadyClock::now();
    const auto report = MakeReport(options.json);
    SharedPort port;
    if (const int status = ChooseInterface(port, options.interface, *report))
        return status;

    BlockList blocks;
    // The file is checked before the port is bound, so a rejected file fails without holding the
    // port.
    const LoadOutcome loaded = LoadFirmwareImage(options.file, blocks);
    if (loaded.error != LoadError::None) {
        std::string text = "veldup: " + options.file + ": " + LoadErrorMessage(loaded.error);
        // A positive line number means the reason belongs to one line of the file.
        if (loaded.line > 0)
            text += " (line " + std::to_string(loaded.line) + ": " + loaded.reason + ")";
        report->Note(text);
        return kExitFileRejected;
    }
    if (const int status = BindPort(port, *report))
        return status;

    std::vector<Ipv4> direct;
    // Names given by IPv4 address also go to the search, not only to selection.
    for (const auto& name : options.devices)
        if (name.address)
            direct.push_back(*name.address);
    if (!options.json && isatty(STDERR_FILENO))
        report->Note("Searching for VELD devices (about 5 s)...");
    std::vector<FoundDevice> found;
    if (!RunSearch(port, direct, Interrupted, found)) {
        report->Note("veldup: interrupted; nothing was upgraded");
        return kExitInterrupted;
    }

    Selection selection = SelectTargets(found, options.devices, options.unlessVersion);
    UpgradePlan plan;
    plan.file = options.file;
    plan.blocks = static_cast<int>(blocks.size());
    plan.found = found.size();
    plan.parallel = options.parallel;
    plan.dryRun = options.dryRun;
    plan.targets = selection.targets;
    for (const auto& t : plan.targets)
        plan.estimatesMs.push_back(EstimateUpgradeMs(t, blocks.size()));
    plan.totalMs = EstimateRunMs(plan.estimatesMs, options.parallel);
    plan.skipped = selection.skipped;
    plan.failed = selection.failed;
    report->Plan(plan);

    // Nothing to run and nothing skipped. A run in which every device is already at the version
    // does not end here.
    if (plan.targets.empty() && plan.skipped.empty()) {
        report->Note(found.empty() ? "veldup: no VELD device answered; nothing was upgraded"
                                   : "veldup: none of the devices named can be upgraded (see why above); nothing was "
                                     "upgraded");
        return kExitNoTarget;
    }
    if (options.dryRun)
        return plan.failed.empty() ? kExitOk : kExitSomeFailed;
    // A single target needs no confirmation.
    if (plan.targets.size() > 1 && !options.yes)
        if (const int status = Confirm(plan.targets.size(), options.file, *report))
            return status;

    // Catches an interrupt during planning or confirmation before any session starts.
    if (Interrupted()) {
        report->Note("veldup: interrupted; nothing was upgraded");
        return kExitInterrupted;
    }
    // Selection failures are reported before the sessions start, so they are not lost among the
    // live lines.
    for (const auto& f : plan.failed)
        report->Done(std::nullopt, ResultOf(f, DeviceResult::Status::Failed));

    Fleet fleet(port, blocks, plan.targets, options.parallel);
    FleetEnd end = RunFleet(fleet, plan.targets, *report);
    const bool interrupted = end.interrupted;

    std::vector<DeviceResult> results = std::move(end.results);
    for (const auto& s : plan.skipped)
        results.push_back(ResultOf(s, DeviceResult::Status::Skipped));
    // Orders by MAC the results that have a record. The failed entries, some without a record, are
    // appended only after the sort.
    std::stable_sort(results.begin(), results.end(), [](const DeviceResult& a, const DeviceResult& b) {
        return a.before && b.before && MacLess(*a.before, *b.before);
    });
    for (const auto& f : plan.failed)
        results.push_back(ResultOf(f, DeviceResult::Status::Failed));
    report->Summary(results, SecondsSince(start), interrupted);

    // An interrupt outranks failures in the exit status.
    if (interrupted)
        return kExitInterrupted;
    // Not started without an interrupt: no thread for it.
    const bool anyFailed = std::any_of(results.begin(), results.end(), [](const DeviceResult& r) {
        return r.status == DeviceResult::Status::Failed || r.status == DeviceResult::Status::NotStarted;
    });
    return anyFailed ? kExitSomeFailed : kExitOk;
}
} // namespace

int RunVeldup(int argc, const char* const* argv)
{
    // Unwinding stops and joins every session still running.
    try {
        const CommandLine line = ParseCommandLine(argc, argv);
        // Help or a parsing error gives its status here, before the interrupt handlers are
        // installed.
        if (line.exitNow)
            return *line.exitNow;
        InstallInterruptHandlers();
        if (line.command == CommandLine::Command::Discover)
            return Discover(line.discover);
        return Upgrade(line.upgrade);
    } catch (const std::exception& e) {
        // Pending stdout is flushed first, so the error line follows what was already printed.
        std::fflush(stdout);
        std::fprintf(stderr,
                     "veldup: stopped by an internal error: %s. Any upgrade still running was stopped; 'veldup "
                     "discover' shows each device's firmware now.\n",
                     e.what());
        return kExitSomeFailed;
    }
}
