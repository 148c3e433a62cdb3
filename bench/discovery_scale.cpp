// How many of N simulated devices one discovery finds. Runs the real
// discovery dialog; prints a table, asserts nothing about the counts.

#include "CVERezedodEri.h"

#include "MessageBoxRecorder.h"
#include "ModalScript.h"
#include "SimulatedDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {
// A wizard whose RunUpgrade only returns false.
class ScaleWizard : public CVERezedodEri {
public:
    bool RunUpgrade() override { return false; }
};

struct Row {
    int devices;
    int found;
    std::size_t replies;
};
} // namespace

TEST(DiscoveryScale, DevicesFoundByOneSearch)
{
    RequirePrivateNetwork();
    MessageBoxRecorder boxes;
    std::vector<Row> rows;
    for (const int n : {50, 200, 500, 1000}) {
        SimulatedDevice devices({"--devices", std::to_string(n), "--first-ip", "10.77.0.10", "--mask", "255.255.0.0"});
        ScaleWizard wizard;
        int found = 0;
        // One Next step inside the modal run does the search; found is the size of the device list
        // right after that step.
        RunModalWith(wizard, [&] {
            wizard.StepPage(CVERezedodEri::Direction::Next);
            found = static_cast<int>(wizard.Devices().size());
        });
        // The simulator's count of JTC replies it sent, to set beside what the search found.
        rows.push_back({n, found, devices.Count("send", {{"reply", "JTC"}})});
    }
    std::printf("\n%10s %8s %10s %16s\n", "devices", "found", "found %", "JTC replies sent");
    for (const Row& r : rows)
        std::printf("%10d %8d %9.1f%% %16zu\n", r.devices, r.found, 100.0 * r.found / r.devices, r.replies);
}
