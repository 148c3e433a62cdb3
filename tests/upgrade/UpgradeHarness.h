#pragma once
// Drives the real wizard through its five pages against simulated devices on
// the device side of a private network: the device record (from the real
// discovery, a real query, or veldsim's known values), what the window
// showed, and what the device's log says.

#include "CVERezedodEri.h"

#include "FirmwareFiles.h"
#include "MessageBox.h"
#include "RequestLog.h"
#include "SimulatedDevice.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace upgrade_test {

using Bytes = std::vector<std::uint8_t>;

// Where netns-run puts the devices of port 0, and the wizard's side of it.
inline const std::string kHostAddress = "10.77.0.1";

// The record the device answers a real JTD with, asked from an ephemeral
// port of the host side; nothing if it stays silent for `timeout`.
std::optional<DeviceInfoRecord> QueryRecord(const std::string& address,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The real wizard; with a preset record its discovery lists only that record
// instead of searching.
class UpgradeWizard : public CVERezedodEri {
public:
    std::optional<DeviceInfoRecord> presetRecord;
    void RunDiscovery() override;
};

struct WizardOutcome {
    int modalResult = -1;
    std::string listedVersion;      // the device's row on page 1
    int pageAfterUpgrade = -1;      // right after page 2's Next returned
    bool runEndedByUpgrade = false; // the modal run was over when Next returned
    bool exitEndedTheRun = false;   // page 4's Next ("Exit") ended it
    std::string exitCaption;
    std::vector<MessageBoxRequest> boxes;
    const CWnd* wizardWindow = nullptr;
    std::vector<int> progress;                      // every value the bar took
    std::optional<std::uint32_t> msToFirstProgress; // clock ms from page 2's Next
    std::vector<std::string> pageFourLines;

    bool ReachedPageFour() const { return pageAfterUpgrade == 4; }
};

struct WizardDrive {
    std::string deviceAddress;
    std::string firmwarePath;
    // Runs once inside the upgrade's waits, when the bar first moves.
    std::function<void(UpgradeWizard&)> duringUpgrade;
};

// Page 0 Next (discovery), pick the device's row, page 1 Next, type the path,
// page 2 Next (load and upgrade); on page 4 wait for its text and press Exit.
WizardOutcome RunWizard(UpgradeWizard& wizard, const WizardDrive& drive);

// The requests the device heard, in order, as "JTL", "JTD", "JTW:0003"...;
// `event` "recv" or "drop" (lost to a cut).
std::vector<std::string> Requests(const SimulatedDevice& sim, const std::string& address,
                                  std::string_view event = "recv");

// Page 4 reached with no box, showing the record the device sent after its
// restart (`version`); Exit ended the run; the device holds the file's image.
void ExpectUpgraded(const WizardOutcome& out, const SimulatedDevice& sim, const std::string& address,
                    const FirmwareFile& firmware, const std::string& version);
// The upgrade showed exactly this one error box and ended the program
// without page 4.
void ExpectEndedWith(const WizardOutcome& out, std::string_view message);

// The first block, by position, where two images differ, for messages.
std::string FirstDifference(const Bytes& got, const Bytes& want);

} // namespace upgrade_test
