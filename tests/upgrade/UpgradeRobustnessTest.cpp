// The upgrade over a lossy link: seeded drops, duplicates and delays at the
// simulated device. The program's clock runs 40 times faster than real time
// so the many time-outs stay short; the device still answers in real time.

#include "UpgradeHarness.h"

#include "UpgradeSequence.h"

#include "DeviceRecords.h"
#include "ScaledClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>

using namespace upgrade_test;

namespace {

constexpr double kScale = 40;
const std::string kDevice = "10.77.0.50";

class UpgradeRobustness : public PrivateNetworkTest {
protected:
    // A device in its application (1.0, then 1.1) with these faults, upgraded
    // by a wizard that lists it from veldsim's known values.
    WizardOutcome Upgrade(const FirmwareFile& firmware, std::uint64_t seed, const std::vector<std::string>& faults)
    {
        // Starting either program (20 ms) takes less than the settle waits
        // (75 and 50 ms of real time at kScale) and than eight JTL tries.
        std::vector<std::string> arguments{"--device", kDevice, "--seed", std::to_string(seed)};
        arguments.insert(arguments.end(), {"--bootloader-delay", "20", "--restart-delay", "20"});
        for (const auto& fault : faults)
            arguments.insert(arguments.end(), {"--fault", fault});
        sim_.emplace(arguments);
        UpgradeWizard wizard;
        wizard.presetRecord = VeldsimRecord(kDevice, 1, 0);
        return RunWizard(wizard, {kDevice, firmware.path, {}});
    }

    void ExpectFired(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            EXPECT_GE(sim_->Count("fault", {{"name", name}}), 10u) << name << " fired too seldom to tell";
    }

    ScaledClock clock{kScale};
    FirmwareFolder folder;
    std::optional<SimulatedDevice> sim_;
};

// A lost JTA for JTX is left out: the device has restarted by then and
// ignores the JTX sent again, so that loss always ends the upgrade.
const std::vector<std::string> kTenPercentLoss{"drop-request:all:pct=10", "drop-reply:JTL:pct=10",
                                               "drop-reply:JTD:pct=10", "drop-reply:JTW:pct=10",
                                               "duplicate-reply:all:pct=10"};

} // namespace

TEST_F(UpgradeRobustness, TenPercentLossEachWayAndDuplicatesStillUpgrade)
{
    const FirmwareFile firmware = folder.Make("lossy", 1024, 11);
    const WizardOutcome out = Upgrade(firmware, 3, kTenPercentLoss);
    ExpectUpgraded(out, *sim_, kDevice, firmware, "1.1");
    ExpectFired({"drop-request", "drop-reply", "duplicate-reply"});
    const auto runs = Runs(Requests(*sim_, kDevice));
    EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [](const Repeat& r) { return r.times > 1; }))
        << "some request was sent again";
}

// An echo that comes after its block's time-out, while a later block is in
// flight, is no answer to that block.
TEST_F(UpgradeRobustness, TenPercentLossAndEchoesDelayedPastTheTimeOutStillUpgrade)
{
    const FirmwareFile firmware = folder.Make("delayed", 1024, 12);
    std::vector<std::string> faults = kTenPercentLoss;
    const int pastTimeOut = clock.RealMs(kBlockTimeoutMs * 1.5);
    faults.push_back("delay-reply:JTW:pct=2:ms=" + std::to_string(pastTimeOut));
    const WizardOutcome out = Upgrade(firmware, 4, faults);
    EXPECT_GE(sim_->Count("fault", {{"name", "delay-reply"}}), 1u);
    ExpectUpgraded(out, *sim_, kDevice, firmware, "1.1");
    ExpectFired({"drop-request", "drop-reply", "duplicate-reply"});
}

class VeryLossyLink : public UpgradeRobustness, public ::testing::WithParamInterface<std::uint64_t> {};

// At 30 % each way an upgrade may run out of attempts; then it ends with the
// message of its phase, and it never shows page 4 over a wrong image.
TEST_P(VeryLossyLink, EndsWithAPhaseMessageOrTheRightImage)
{
    const std::array<std::string_view, 7> phaseMessages{
        kNoUpgradeSupportMessage, kStillInApplicationMessage, kBootLoaderSilentMessage, kBlockUnansweredMessage,
        kEchoMismatchMessage,     kRebootUnansweredMessage,   kRestartSilentMessage};
    const FirmwareFile firmware = folder.Make("very-lossy", 40, 13);
    const WizardOutcome out =
        Upgrade(firmware, GetParam(),
                {"drop-request:all:pct=30", "drop-reply:all:pct=30", "duplicate-reply:all:pct=10",
                 "delay-reply:JTW:pct=3:ms=" + std::to_string(clock.RealMs(kBlockTimeoutMs * 1.5))});
    EXPECT_GE(sim_->Count("fault", {{"name", "drop-request"}}), 1u);
    EXPECT_GE(sim_->Count("fault", {{"name", "drop-reply"}}), 1u);
    if (out.ReachedPageFour()) {
        ExpectUpgraded(out, *sim_, kDevice, firmware, "1.1");
        std::printf("upgraded\n");
        return;
    }
    ASSERT_EQ(out.boxes.size(), 1u);
    const std::string& text = out.boxes[0].text;
    EXPECT_NE(std::find(phaseMessages.begin(), phaseMessages.end(), text), phaseMessages.end()) << text;
    ExpectEndedWith(out, text);
    if (text == kBlockUnansweredMessage || text == kEchoMismatchMessage) {
        EXPECT_EQ(sim_->Count("recv", {{"kind", "JTX"}}), 0u) << "no JTX after a failed block";
    }
    std::printf("ended: %s\n", text.c_str());
}

INSTANTIATE_TEST_SUITE_P(ThirtyPercentLoss, VeryLossyLink, ::testing::Values(21, 22, 23, 26),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                             return "seed" + std::to_string(info.param);
                         });
