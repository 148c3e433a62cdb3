#pragma once
// What the operator sees. On a terminal: a line per running device, redrawn
// in place, then a table. Piped: plain lines at each tenth of a device's
// progress, then the same table. With --json: JSON Lines on standard output
// and nothing else there. Human words always go to standard error.
//
// Called on the main thread only.

#include "DeviceSearch.h"
#include "Session.h"
#include "Targets.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct UpgradePlan {
    std::string file;
    int blocks = 0;
    std::size_t found = 0;
    int parallel = 0;
    bool dryRun = false;
    std::vector<DeviceInfoRecord> targets;
    std::vector<std::uint32_t> estimatesMs; // one per target
    std::uint32_t totalMs = 0;
    std::vector<LeftOut> skipped;
    std::vector<LeftOut> failed;
};

struct DeviceResult {
    enum class Status { Upgraded, Failed, Skipped, NotStarted };
    Status status = Status::Failed;
    // Its session ran: only then do the counts, the time and the judgement
    // below come from this run. Not found, refused, skipped and not started
    // never ran.
    bool ran = false;
    std::optional<DeviceInfoRecord> before; // none for a name nothing answered to
    std::string name;                       // that name
    std::string message;                    // why it failed, was skipped or not started
    std::optional<DeviceInfoRecord> after;
    int blocks = 0;
    int resent = 0;
    int staleEchoes = 0;
    double seconds = 0;
    // None when nobody looked.
    std::optional<LeftInBootLoader> leftInBootLoader;
};

class Report {
public:
    virtual ~Report() = default;

    // discover: every device, already sorted by MAC.
    virtual void Devices(const std::vector<FoundDevice>& devices) = 0;

    // upgrade. `device` indexes the plan's targets.
    virtual void Plan(const UpgradePlan& plan) = 0;
    virtual void Started(std::size_t device) = 0;
    virtual void Phase(std::size_t device, UpgradePhase phase) = 0;
    virtual void Progress(std::size_t device, int percent, int blocks) = 0;
    // A target's end; also for those that never ran (not found, skipped,
    // not started), with no index.
    virtual void Done(std::optional<std::size_t> device, const DeviceResult& result) = 0;
    // Called a few times a second while devices run.
    virtual void Tick() {}
    // Every result, in the table's order.
    virtual void Summary(const std::vector<DeviceResult>& results, double seconds, bool interrupted) = 0;

    // Human words on standard error, one message; live lines make way.
    virtual void Note(const std::string& text);
};

// A terminal report when standard output is one, else plain; JSON when asked.
std::unique_ptr<Report> MakeReport(bool json);

// The operator's name of a mode.
const char* ModeText(const DeviceInfoRecord& record);
