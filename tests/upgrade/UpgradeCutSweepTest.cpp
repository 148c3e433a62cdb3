// The link cut at each exchange of a small upgrade: the wizard ends with the
// message of the phase that ran out of attempts and never shows page 4; with
// the link back, a fresh run upgrades the device from whatever state the cut
// left it in. The program's clock runs ten times faster than real time.

#include "UpgradeHarness.h"

#include "UpgradeSequence.h"

#include "DeviceRecords.h"
#include "ScaledClock.h"
#include "Sequences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace upgrade_test;

namespace {

constexpr double kScale = 10;
constexpr int kBlocks = 6;
const std::string kDevice = "10.77.0.60";

// The exchanges of an upgrade of a device in its application, in order.
const std::vector<std::string> kPlan = Concat({{"JTL", "JTD"}, BlockRequests(0, kBlocks), {"JTX", "JTD"}});

struct Phase {
    std::string_view message;
    int attempts;
    std::string versionAfterCut; // what the device reports once the link is back
};

Phase PhaseOf(std::size_t exchange)
{
    if (exchange == 0)
        return {kNoUpgradeSupportMessage, kEnterBootLoaderAttempts, "1.0"};
    if (exchange == 1)
        return {kBootLoaderSilentMessage, kBootLoaderQueryAttempts, "0.0"};
    if (exchange < kPlan.size() - 2)
        return {kBlockUnansweredMessage, kBlockAttempts, "0.0"};
    if (exchange == kPlan.size() - 2)
        return {kRebootUnansweredMessage, kRebootAttempts, "0.0"};
    return {kRestartSilentMessage, kIdentityAttempts, "1.1"};
}

std::string Kind(const std::string& request)
{
    return request.substr(0, 3);
}

class CutSweep : public PrivateNetworkTest, public ::testing::WithParamInterface<int> {
protected:
    ScaledClock clock{kScale};
    FirmwareFolder folder;
};

} // namespace

TEST_P(CutSweep, EndsWithThePhaseMessageAndAFreshRunCompletes)
{
    const int cutAfter = GetParam();
    const FirmwareFile firmware = folder.Make("cut", kBlocks, 7);
    SimulatedDevice sim({"--device", kDevice + ",version=1.0,new-version=1.1", "--cut-after", std::to_string(cutAfter),
                         "--bootloader-delay", "40", "--restart-delay", "40"});
    UpgradeWizard wizard;
    wizard.presetRecord = VeldsimRecord(kDevice, 1, 0);
    const WizardOutcome out = RunWizard(wizard, {kDevice, firmware.path, {}});

    // The exchange the cut took: the one after the last the device heard.
    // A slow reply sent again before the cut moves it one earlier.
    const std::vector<std::string> heard = Requests(sim, kDevice);
    const std::vector<std::string> exchanges = Exchanges(heard);
    ASSERT_LT(exchanges.size(), kPlan.size());
    ASSERT_TRUE(std::equal(exchanges.begin(), exchanges.end(), kPlan.begin())) << "heard out of order";
    const std::size_t lost = exchanges.size();
    if (heard.size() == exchanges.size()) {
        EXPECT_EQ(lost, static_cast<std::size_t>(cutAfter)) << "the cut took the exchange after the last heard";
    } else {
        std::printf("a request went twice before the cut; the cut took exchange %zu\n", lost);
    }

    const Phase phase = PhaseOf(lost);
    ExpectEndedWith(out, phase.message);
    const auto lostRequests = Requests(sim, kDevice, "drop");
    EXPECT_EQ(lostRequests, std::vector<std::string>(phase.attempts, Kind(kPlan[lost])))
        << "every attempt of the phase went into the cut, and nothing after it";
    EXPECT_EQ(sim.Count("cut", {{"after", std::to_string(cutAfter)}}), 1u);

    sim.RestoreLink();
    ASSERT_TRUE(sim.WaitForCount("restore", {{"dev", kDevice}}, 1));
    const auto record = QueryRecord(kDevice);
    ASSERT_TRUE(record) << "the device does not answer after the link came back";
    EXPECT_EQ(VersionText(*record), phase.versionAfterCut);

    UpgradeWizard fresh;
    fresh.presetRecord = *record;
    const WizardOutcome again = RunWizard(fresh, {kDevice, firmware.path, {}});
    ExpectUpgraded(again, sim, kDevice, firmware, "1.1");
    EXPECT_EQ(sim.Count("image"), lost == kPlan.size() - 1 ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryExchange, CutSweep, ::testing::Range(0, static_cast<int>(kPlan.size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = kPlan[static_cast<std::size_t>(info.param)];
                             name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
                             return "Exchange" + std::to_string(info.param) + "_" + name;
                         });
