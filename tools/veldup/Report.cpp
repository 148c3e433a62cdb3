/*
 * Produces veldup's output in one of three forms, chosen by MakeReport: JSON Lines for --json, a
 * live redrawn display when standard output is a terminal, and plain appended lines otherwise. The
 * caller gives a report the found devices or the plan, then per-device Started, Phase, Progress
 * and Done events by target index, and finally the summary. Indices refer to plan.targets, so Plan
 * must come before any per-device event. HumanReport holds the tables and texts shared by the two
 * human forms, and TerminalReport overrides Print so that any text first erases the live lines.
 * All output passes through Write, which sends whole strings straight to the descriptor.
 */
#include "Report.h"

#include "WaitPrimitives.h"

#include <nlohmann/json.hpp>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

namespace {
using SteadyClock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// Width of the progress bar in cells: 100% fills all 10.
constexpr int kBarCells = 10;
constexpr int kPercentPerTenth = 10;
// Used when standard output reports no window size.
constexpr int kFallbackColumns = 80;
constexpr double kMsPerSecond = 1000.0;
constexpr const char* kEstimateNote =
    "an estimate: the settle waits and one 10 ms poll a block; lost replies add their time-outs";

// Words for people; PhaseKey gives the fixed keys that JSON consumers test. Both return an empty
// string for a value outside the four phases.
const char* PhaseText(UpgradePhase phase)
{
    switch (phase) {
    case UpgradePhase::BootLoader: return "boot loader";
    case UpgradePhase::Blocks: return "blocks";
    case UpgradePhase::Restart: return "restart";
    case UpgradePhase::Identity: return "identity";
    }
    return "";
}

const char* PhaseKey(UpgradePhase phase)
{
    switch (phase) {
    case UpgradePhase::BootLoader: return "boot_loader";
    case UpgradePhase::Blocks: return "blocks";
    case UpgradePhase::Restart: return "restart";
    case UpgradePhase::Identity: return "identity";
    }
    return "";
}

// snprintf cuts the text at 31 characters, which fits every format used with it here.
std::string Format(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Seconds(double seconds)
{
    return Format("%.1f", seconds);
}

// Rounds to whole seconds and shows minutes and seconds, so 125.4 becomes "2:05".
std::string Minutes(double seconds)
{
    const long whole = std::lround(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// Whole, even when a signal comes while a slow reader holds the write up:
// stdio would drop what it had not written, or cut a line short.
void Write(std::FILE* stream, const std::string& text)
{
    // Flushing first sends anything stdio still buffers ahead of these bytes, so the output stays
    // in order.
    std::fflush(stream);
    const int descriptor = fileno(stream);
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
        // The interrupt handlers are installed without SA_RESTART, so a signal can cut a write
        // short with EINTR; it is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        // The reader went away (SIGPIPE is ignored): nothing more to say.
        if (n <= 0)
            return;
        // A partial write goes on from the first byte not yet written.
        written += static_cast<std::size_t>(n);
    }
}

// Columns padded to their widest cell; the columns named in `right` are
// numbers, aligned right.
std::string Table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
                  const std::vector<bool>& right = {})
{
    // Each column is as wide as its header or its widest cell; every row must have at least as
    // many cells as there are headers.
    std::vector<std::size_t> widths(headers.size());
    for (std::size_t c = 0; c < headers.size(); ++c) {
        widths[c] = headers[c].size();
        for (const auto& row : rows)
            widths[c] = std::max(widths[c], row[c].size());
    }
    auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // With width 5, a right-aligned "42" becomes "   42"; a left-aligned last cell gets no
            // trailing pad, and two spaces separate columns.
            const std::string pad(widths[c] - cells[c].size(), ' ');
            const bool last = c + 1 == cells.size();
            if (c < right.size() && right[c])
                text += pad + cells[c];
            else
                text += cells[c] + (last ? "" : pad);
            if (!last)
                text += "  ";
        }
        return text + '\n';
    };
    std::string text = line(headers);
    for (const auto& row : rows)
        text += line(row);
    return text;
}

std::string Who(const DeviceInfoRecord& record)
{
    return MacText(record) + ' ' + AddressText(record);
}

// The name of a target nothing answered to, in the column it belongs to.
std::pair<std::string, std::string> MacAndAddress(const DeviceResult& r)
{
    if (r.before)
        return {MacText(*r.before), AddressText(*r.before)};
    const bool isMac = ParseDeviceName(r.name) && ParseDeviceName(r.name)->mac;
    return isMac ? std::pair{r.name, std::string("-")} : std::pair{std::string("-"), r.name};
}

std::string ResultText(const DeviceResult& r)
{
    switch (r.status) {
    case DeviceResult::Status::Upgraded: return "upgraded";
    case DeviceResult::Status::Skipped: return "skipped: " + r.message;
    case DeviceResult::Status::NotStarted: return "not started (" + r.message + ")";
    case DeviceResult::Status::Failed: return r.message;
    }
    return r.message;
}

struct Counts {
    int upgraded = 0, failed = 0, skipped = 0, notStarted = 0;
};

Counts Count(const std::vector<DeviceResult>& results)
{
    Counts counts;
    for (const auto& r : results) {
        switch (r.status) {
        case DeviceResult::Status::Upgraded: ++counts.upgraded; break;
        case DeviceResult::Status::Failed: ++counts.failed; break;
        case DeviceResult::Status::Skipped: ++counts.skipped; break;
        case DeviceResult::Status::NotStarted: ++counts.notStarted; break;
        }
    }
    return counts;
}

// Results without a found record are never listed, whatever their boot-loader state.
std::vector<DeviceInfoRecord> Left(const std::vector<DeviceResult>& results, LeftInBootLoader which)
{
    std::vector<DeviceInfoRecord> devices;
    for (const auto& r : results)
        if (r.leftInBootLoader == which && r.before)
            devices.push_back(*r.before);
    return devices;
}

// The report for people: a plan, lines as devices move on, a table.
class HumanReport : public Report {
public:
    void Devices(const std::vector<FoundDevice>& devices) override
    {
        std::vector<std::vector<std::string>> rows;
        rows.reserve(devices.size());
        for (const auto& d : devices)
            rows.push_back({MacText(d.record), VersionText(d.record), AddressText(d.record), NetmaskText(d.record),
                            ModeText(d.record)});
        Print(Table({"MAC", "FIRMWARE", "IP", "NETMASK", "MODE"}, rows));
    }

    void Plan(const UpgradePlan& plan) override
    {
        // Kept because later events carry only a target index and a block count.
        targets_ = plan.targets;
        blocks_ = plan.blocks;
        std::string text = plan.file + ": " + std::to_string(plan.blocks) + " blocks. " + std::to_string(plan.found) +
                           (plan.found == 1 ? " device" : " devices") + " found.\n";
        if (!plan.targets.empty()) {
            text += (plan.dryRun ? "Would upgrade " : "Upgrading ") + std::to_string(plan.targets.size()) +
                    (plan.targets.size() == 1 ? " device" : " devices") + ", at most " + std::to_string(plan.parallel) +
                    " at once:\n";
            std::vector<std::vector<std::string>> rows;
            for (std::size_t i = 0; i < plan.targets.size(); ++i) {
                const auto& t = plan.targets[i];
                rows.push_back({"  " + MacText(t), AddressText(t), VersionText(t), ModeText(t),
                                "about " + Seconds(plan.estimatesMs[i] / kMsPerSecond) + " s"});
            }
            text += Table({"  MAC", "IP", "FIRMWARE", "MODE", "EXPECTED"}, rows);
        }
        for (const auto& s : plan.skipped)
            text += "Skipped: " + Who(*s.record) + ", " + s.reason + ".\n";
        for (const auto& f : plan.failed)
            text += "Not upgraded: " + (f.record ? Who(*f.record) : f.name) + ": " + f.reason + ".\n";
        if (!plan.targets.empty())
            text += "About " + Seconds(plan.totalMs / kMsPerSecond) + " s in all (" + kEstimateNote + ").\n";
        if (plan.dryRun)
            text += "Dry run: nothing was sent but the search's queries.\n";
        Print(text);
    }

    void Summary(const std::vector<DeviceResult>& results, double seconds, bool interrupted) override
    {
        std::vector<std::vector<std::string>> rows;
        for (const auto& r : results) {
            const auto [mac, address] = MacAndAddress(r);
            rows.push_back({mac, address, r.before ? VersionText(*r.before) : "-",
                            r.after ? VersionText(*r.after) : "-", ResultText(r), r.ran ? Seconds(r.seconds) : "-",
                            r.ran ? std::to_string(r.resent) : "-"});
        }
        // Only the SECONDS and RESENT columns are numbers and are aligned right.
        std::string text = "\n" + Table({"MAC", "IP", "BEFORE", "AFTER", "RESULT", "SECONDS", "RESENT"}, rows,
                                        {false, false, false, false, false, true, true});
        const Counts counts = Count(results);
        text += std::to_string(counts.upgraded) + " upgraded, " + std::to_string(counts.failed) + " failed";
        if (counts.skipped > 0)
            text += ", " + std::to_string(counts.skipped) + " skipped";
        if (counts.notStarted > 0)
            text += ", " + std::to_string(counts.notStarted) + " not started";
        text += ", in " + Seconds(seconds) + " s" + (interrupted ? " (interrupted)" : "") + ".\n";
        const auto left = Left(results, LeftInBootLoader::Yes);
        const auto maybe = Left(results, LeftInBootLoader::Maybe);
        for (const auto& device : left)
            text += "Left in its boot loader (firmware 0.0): " + Who(device) + ".\n";
        for (const auto& device : maybe)
            text += "May be left in its boot loader: " + Who(device) + ".\n";
        // The hint is printed once, after all the listed devices.
        if (!left.empty() || !maybe.empty())
            text += "Running veldup or the wizard again on a device in its boot loader finishes its upgrade.\n";
        Print(text);
    }

protected:
    // Report lines on standard output.
    virtual void Print(const std::string& text) { Write(stdout, text); }

    // One line per finished device, shared by the plain and the terminal forms.
    std::string DoneLine(const DeviceResult& r) const
    {
        const auto [mac, address] = MacAndAddress(r);
        std::string text = mac + ' ' + address + ": ";
        switch (r.status) {
        case DeviceResult::Status::Upgraded:
            return text + "upgraded to " + VersionText(*r.after) + " in " + Seconds(r.seconds) + " s";
        case DeviceResult::Status::Failed:
            return text + "FAILED: " + r.message + (r.ran ? " (after " + Seconds(r.seconds) + " s)" : "");
        case DeviceResult::Status::Skipped: return text + "skipped, " + r.message;
        case DeviceResult::Status::NotStarted: return text + "not started";
        }
        return text;
    }

    std::vector<DeviceInfoRecord> targets_;
    int blocks_ = 0;
};

class PlainReport final : public HumanReport {
public:
    // Its first phase says it started.
    void Started(std::size_t) override {}
    void Phase(std::size_t device, UpgradePhase phase) override
    {
        Print(Who(targets_[device]) + ": " + PhaseText(phase) + '\n');
    }
    void Progress(std::size_t device, int percent, int blocks) override
    {
        // A line at each tenth, however the percentages jump.
        const int tenth = percent / kPercentPerTenth;
        // Grown lazily, since Plan in the base class sets targets_ without sizing this vector.
        if (tenths_.size() < targets_.size())
            tenths_.resize(targets_.size(), 0);
        if (tenth <= tenths_[device])
            return;
        tenths_[device] = tenth;
        Print(Who(targets_[device]) + ": blocks " + std::to_string(tenth * kPercentPerTenth) + "% (" +
              std::to_string(blocks) + " of " + std::to_string(blocks_) + ")\n");
    }
    void Done(std::optional<std::size_t>, const DeviceResult& result) override { Print(DoneLine(result) + '\n'); }

private:
    std::vector<int> tenths_;
};

class TerminalReport final : public HumanReport {
public:
    // The widest IP among the targets sets the address column, so live lines stay aligned.
    void Plan(const UpgradePlan& plan) override
    {
        HumanReport::Plan(plan);
        for (const auto& t : plan.targets)
            addressWidth_ = std::max(addressWidth_, static_cast<int>(AddressText(t).size()));
    }
    void Started(std::size_t device) override
    {
        // A std::map keyed by target index keeps the live lines in index order, so each line stays
        // on its row across redraws.
        Live& live = live_[device];
        live.since = SteadyClock::now();
        live.phaseSince = live.since;
        Redraw();
    }
    void Phase(std::size_t device, UpgradePhase phase) override
    {
        // Phase and Progress only update state; the next Tick, Started or Done redraws it.
        Live& live = live_[device];
        live.phase = phase;
        live.phaseSince = SteadyClock::now();
    }
    void Progress(std::size_t device, int percent, int blocks) override
    {
        Live& live = live_[device];
        live.percent = percent;
        live.blocks = blocks;
    }
    void Done(std::optional<std::size_t> device, const DeviceResult& result) override
    {
        // A result with no target index only adds a finished line.
        if (device)
            live_.erase(*device);
        finished_.push_back(DoneLine(result));
        Redraw();
    }
    void Tick() override { Redraw(); }
    void Summary(const std::vector<DeviceResult>& results, double seconds, bool interrupted) override
    {
        // The live lines are cleared off the screen before the table is printed.
        live_.clear();
        Redraw();
        HumanReport::Summary(results, seconds, interrupted);
    }
    void Note(const std::string& text) override
    {
        // The note goes to standard error between an erase and a redraw, so it never lands in the
        // middle of the live lines.
        Erase();
        Report::Note(text);
        Redraw();
    }

protected:
    void Print(const std::string& text) override
    {
        Erase();
        HumanReport::Print(text);
    }

private:
    struct Live {
        std::optional<UpgradePhase> phase;
        int percent = 0;
        int blocks = 0;
        SteadyClock::time_point since;
        SteadyClock::time_point phaseSince;
    };

    static int Columns()
    {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return size.ws_col;
        return kFallbackColumns;
    }

    std::string Line(std::size_t device, const Live& live) const
    {
        const double phaseSeconds = std::chrono::duration<double>(SteadyClock::now() - live.phaseSince).count();
        const bool inBlocks = live.phase == UpgradePhase::Blocks;
        // Blocks per second since the blocks phase began; 0 outside that phase or in its first
        // instant.
        const double rate = inBlocks && phaseSeconds > 0 ? live.blocks / phaseSeconds : 0;
        // What is left of this stretch, then the fixed waits and polls after it.
        const double pollSeconds = kPollIntervalMs / kMsPerSecond;
        const double blocksLeft = blocks_ - live.blocks;
        double left = kRebootSettleMs / kMsPerSecond;
        // Before the blocks: what remains of the boot-loader settle plus one poll per block, so
        // 1000 blocks at 10 ms add 10 s, on top of the reboot settle.
        if (!live.phase || *live.phase == UpgradePhase::BootLoader)
            left += std::max(0.0, kBootLoaderSettleMs / kMsPerSecond - phaseSeconds) + blocks_ * pollSeconds;
        else if (inBlocks)
            left += blocksLeft / (rate > 0 ? rate : 1 / pollSeconds);
        else
            left = std::max(0.0, (*live.phase == UpgradePhase::Restart ? left : 0) - phaseSeconds);
        // Compares phases by the enum's declared order: every phase after Blocks shows a full bar.
        const int percent = live.phase && *live.phase > UpgradePhase::Blocks ? 100 : live.percent;
        // Integer division: 37% fills 3 of the 10 cells.
        const int cells = percent * kBarCells / 100;
        char text[256];
        std::snprintf(text, sizeof text, "%s %-*s %-11s [%s%s] %3d%% %3.0f blk/s %5s left",
                      MacText(targets_[device]).c_str(), addressWidth_, AddressText(targets_[device]).c_str(),
                      live.phase ? PhaseText(*live.phase) : "starting", std::string(cells, '#').c_str(),
                      std::string(kBarCells - cells, '-').c_str(), percent, rate, Minutes(left).c_str());
        std::string line = text;
        // Cut to one column less than the terminal, so a line never wraps; a wrapped line would
        // break the line count that Erase and Redraw move the cursor by.
        const std::size_t width = static_cast<std::size_t>(std::max(Columns() - 1, 1));
        if (line.size() > width)
            line.resize(width);
        return line;
    }

    // Takes the live lines off the screen, the cursor back where they began.
    void Erase()
    {
        // "\r\x1b[NA" moves to column 0 and up N lines, and "\x1b[J" clears from there to the end
        // of the screen.
        if (drawn_ > 0)
            Write(stdout, "\r\x1b[" + std::to_string(drawn_) + "A\x1b[J");
        drawn_ = 0;
    }

    void Redraw()
    {
        std::string frame;
        // The cursor goes back over the previous live lines. Finished lines are written first and
        // stay as permanent output, then come the live lines; each row is cleared with "\x1b[2K",
        // and the final "\x1b[J" removes rows left over when there are fewer live lines than
        // before.
        if (drawn_ > 0)
            frame += "\r\x1b[" + std::to_string(drawn_) + "A";
        for (const auto& line : finished_)
            frame += "\x1b[2K" + line + '\n';
        finished_.clear();
        for (const auto& [device, live] : live_)
            frame += "\x1b[2K" + Line(device, live) + '\n';
        frame += "\x1b[J";
        // Only the live lines are counted, since the finished ones must stay on screen at the next
        // redraw.
        drawn_ = static_cast<int>(live_.size());
        Write(stdout, frame);
    }

    std::map<std::size_t, Live> live_;
    std::vector<std::string> finished_;
    int drawn_ = 0;
    int addressWidth_ = 0;
};

// Seconds to the millisecond, as the clock gives them.
double Rounded(double seconds)
{
    // 12.34567 s becomes 12.346.
    return std::round(seconds * kMsPerSecond) / kMsPerSecond;
}

Json DeviceJson(const DeviceInfoRecord& r)
{
    return {{"mac", MacText(r)},
            {"ip", AddressText(r)},
            {"netmask", NetmaskText(r)},
            {"firmware", VersionText(r)},
            {"bootloader", IsInBootLoader(r)}};
}

class JsonReport final : public Report {
public:
    void Devices(const std::vector<FoundDevice>& devices) override
    {
        for (const auto& d : devices)
            Emit(DeviceJson(d.record));
    }

    void Plan(const UpgradePlan& plan) override
    {
        targets_ = plan.targets;
        Json devices = Json::array();
        for (std::size_t i = 0; i < plan.targets.size(); ++i) {
            Json device = DeviceJson(plan.targets[i]);
            device["estimated_seconds"] = Rounded(plan.estimatesMs[i] / kMsPerSecond);
            devices.push_back(device);
        }
        Json skipped = Json::array();
        for (const auto& s : plan.skipped) {
            Json device = DeviceJson(*s.record);
            device["reason"] = s.reason;
            skipped.push_back(device);
        }
        Json failed = Json::array();
        for (const auto& f : plan.failed) {
            // A target that was never found has no record and is named only by the text given for
            // it.
            Json device = f.record ? DeviceJson(*f.record) : Json{{"name", f.name}};
            device["reason"] = f.reason;
            failed.push_back(device);
        }
        Emit({{"event", "plan"},
              {"file", plan.file},
              {"blocks", plan.blocks},
              {"found", plan.found},
              {"parallel", plan.parallel},
              {"dry_run", plan.dryRun},
              {"devices", devices},
              {"skipped", skipped},
              {"failed", failed},
              {"estimated_seconds", Rounded(plan.totalMs / kMsPerSecond)},
              {"estimate", kEstimateNote}});
    }

    void Started(std::size_t) override {}

    void Phase(std::size_t device, UpgradePhase phase) override
    {
        Json event = Event("phase", device);
        event["phase"] = PhaseKey(phase);
        Emit(event);
    }

    void Progress(std::size_t device, int percent, int blocks) override
    {
        Json event = Event("progress", device);
        event["percent"] = percent;
        event["blocks"] = blocks;
        Emit(event);
    }

    void Done(std::optional<std::size_t>, const DeviceResult& r) override
    {
        const auto [mac, address] = MacAndAddress(r);
        Json event = {{"event", "done"},
                      {"mac", mac == "-" ? Json() : Json(mac)},
                      {"ip", address == "-" ? Json() : Json(address)},
                      {"before", r.before ? Json(VersionText(*r.before)) : Json()},
                      {"after", r.after ? Json(VersionText(*r.after)) : Json()},
                      {"ok", r.status == DeviceResult::Status::Upgraded},
                      {"ran", r.ran}};
        if (r.status != DeviceResult::Status::Upgraded)
            event["message"] = ResultText(r);
        event["blocks"] = r.blocks;
        event["resent"] = r.resent;
        event["stale_echoes"] = r.staleEchoes;
        event["seconds"] = Rounded(r.seconds);
        // Only where this run looked; null: it may be.
        if (r.ran && r.status == DeviceResult::Status::Failed && r.leftInBootLoader) {
            // Maybe maps to null, Yes to true and any other value to false.
            event["left_in_bootloader"] = *r.leftInBootLoader == LeftInBootLoader::Maybe
                                              ? Json()
                                              : Json(*r.leftInBootLoader == LeftInBootLoader::Yes);
        }
        Emit(event);
    }

    void Summary(const std::vector<DeviceResult>& results, double seconds, bool interrupted) override
    {
        const Counts counts = Count(results);
        Emit({{"event", "summary"},
              {"upgraded", counts.upgraded},
              {"failed", counts.failed},
              {"skipped", counts.skipped},
              {"not_started", counts.notStarted},
              {"seconds", Rounded(seconds)},
              {"interrupted", interrupted},
              {"left_in_bootloader", Macs(Left(results, LeftInBootLoader::Yes))},
              {"maybe_in_bootloader", Macs(Left(results, LeftInBootLoader::Maybe))}});
    }

private:
    // The shared opening of each per-device event, naming the target by its index into the plan's
    // targets.
    Json Event(const char* name, std::size_t device) const
    {
        return {{"event", name}, {"mac", MacText(targets_[device])}, {"ip", AddressText(targets_[device])}};
    }

    static Json Macs(const std::vector<DeviceInfoRecord>& devices)
    {
        Json macs = Json::array();
        for (const auto& d : devices)
            macs.push_back(MacText(d));
        return macs;
    }

    // A file name need not be UTF-8; a byte that is none becomes U+FFFD
    // rather than an exception.
    static void Emit(const Json& object)
    {
        // dump(-1) prints without newlines, so each object takes exactly one line; ensure_ascii is
        // off, so non-ASCII text is kept as UTF-8.
        Write(stdout, object.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n');
    }

    std::vector<DeviceInfoRecord> targets_;
};
} // namespace

void Report::Note(const std::string& text)
{
    // Flushing stdout first keeps earlier report output ahead of the note when both streams reach
    // the same place.
    std::fflush(stdout);
    Write(stderr, text + '\n');
}

std::unique_ptr<Report> MakeReport(bool json)
{
    // --json wins even when standard output is a terminal.
    if (json)
        return std::make_unique<JsonReport>();
    if (isatty(STDOUT_FILENO))
        return std::make_unique<TerminalReport>();
    return std::make_unique<PlainReport>();
}

const char* ModeText(const DeviceInfoRecord& record)
{
    return IsInBootLoader(record) ? "boot loader" : "application";
}
