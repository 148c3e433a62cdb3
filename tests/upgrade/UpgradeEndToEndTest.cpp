// The whole wizard against simulated devices: discovery, selection, the real
// firmware file, the upgrade and page 4; and every way the upgrade can end.
// The program's clock runs five times faster than real time, so its fixed
// waits shrink while the devices answer in real time.

#include "UpgradeHarness.h"

#include "Protocol.h"
#include "ResourceIds.h"
#include "UpgradeSequence.h"

#include "Clock.h"
#include "DeviceRecords.h"
#include "HeldPort.h"
#include "NamedRows.h"
#include "ScaledClock.h"
#include "Sequences.h"
#include "TestDriver.h"
#include "TestHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

using namespace upgrade_test;

namespace {

constexpr double kScale = 5;
// Well inside the program's 3000 ms and 2000 ms settle waits at kScale.
const std::vector<std::string> kDeviceDelays{"--bootloader-delay", "40", "--restart-delay", "40"};

// What a device heard after the queries of the discovery.
std::vector<std::string> AfterDiscovery(const std::vector<std::string>& requests)
{
    auto first = std::find_if(requests.begin(), requests.end(), [](const std::string& r) { return r != "JTD"; });
    return {first, requests.end()};
}

class UpgradeEndToEnd : public PrivateNetworkTest {
protected:
    ScaledClock clock{kScale};
    FirmwareFolder folder;
};

} // namespace

TEST_F(UpgradeEndToEnd, WholeUpgradeFromDiscoveryToPageFour)
{
    const std::string target = "10.77.0.10", bystander = "10.77.0.11";
    const FirmwareFile firmware = folder.Make("whole", 40, 1, 0x0100);
    SimulatedDevice sim(Concat(
        {"--device", target + ",version=1.2,new-version=2.3", "--device", bystander + ",version=1.2"}, kDeviceDelays));
    UpgradeWizard wizard;
    const WizardOutcome out = RunWizard(wizard, {target, firmware.path, {}});

    EXPECT_EQ(out.listedVersion, "1.2") << "the real discovery listed the device as it was";
    ExpectUpgraded(out, sim, target, firmware, "2.3");
    EXPECT_GE(out.msToFirstProgress.value_or(0), kBootLoaderSettleMs) << "the boot loader got its settle time";

    std::vector<std::string> want{"JTL", "JTD"};
    for (const auto& block : BlockRequests(0x0100, firmware.blocks))
        want.push_back(block);
    want.insert(want.end(), {"JTX", "JTD"});
    EXPECT_EQ(Exchanges(AfterDiscovery(Requests(sim, target))), want);
    EXPECT_EQ(Exchanges(Requests(sim, bystander)), std::vector<std::string>{"JTD"})
        << "the device not chosen heard only the discovery";
}

TEST_F(UpgradeEndToEnd, ADeviceInItsBootLoaderGetsNoJtlAndNoSettle)
{
    const std::string target = "10.77.0.20";
    const FirmwareFile firmware = folder.Make("bootloader", 6, 2);
    SimulatedDevice sim(Concat({"--device", target + ",bootloader,new-version=3.1"}, kDeviceDelays));
    UpgradeWizard wizard;
    const WizardOutcome out = RunWizard(wizard, {target, firmware.path, {}});

    EXPECT_EQ(out.listedVersion, "0.0");
    ExpectUpgraded(out, sim, target, firmware, "3.1");
    std::vector<std::string> want = BlockRequests(0, firmware.blocks);
    want.insert(want.end(), {"JTX", "JTD"});
    EXPECT_EQ(Exchanges(AfterDiscovery(Requests(sim, target))), want) << "no JTL, no boot loader query";
    // One block's exchange, not 3000 ms of settling first.
    ASSERT_TRUE(out.msToFirstProgress);
    EXPECT_LT(*out.msToFirstProgress, static_cast<std::uint32_t>(kBlockTimeoutMs));
}

namespace {

// A failure message, reached by the fault that causes it.
struct Failure {
    std::string name;
    std::string fault;
    std::string_view message;
    std::vector<std::string> exchanges; // what the device heard, repeats folded
    int lastTries;                      // how often it heard the last one
    bool imageWritten = false;          // a JTX was answered
};

void PrintTo(const Failure& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<Failure> Failures()
{
    const std::vector<std::string> upToBlock2 = Concat({"JTL", "JTD"}, BlockRequests(0, 3));
    const std::vector<std::string> allBlocks = Concat({"JTL", "JTD"}, BlockRequests(0, 4));
    return {
        {"jtl_unanswered", "ignore:JTL", kNoUpgradeSupportMessage, {"JTL"}, kEnterBootLoaderAttempts},
        {"jtl_answered_with_a_wrong_magic",
         "wrong-magic:JTL",
         kNoUpgradeSupportMessage,
         {"JTL"},
         kEnterBootLoaderAttempts},
        {"device_stays_in_its_application", "stay-in-application", kStillInApplicationMessage, {"JTL", "JTD"}, 1},
        {"boot_loader_silent", "ignore:JTD", kBootLoaderSilentMessage, {"JTL", "JTD"}, kBootLoaderQueryAttempts},
        {"boot_loader_answers_a_wrong_magic",
         "wrong-magic:JTD",
         kBootLoaderSilentMessage,
         {"JTL", "JTD"},
         kBootLoaderQueryAttempts},
        {"block_unanswered", "ignore:JTW:block=0002", kBlockUnansweredMessage, upToBlock2, kBlockAttempts},
        {"bare_3_byte_jta_for_a_block", "bare-ack:block=0002", kBlockUnansweredMessage, upToBlock2, kBlockAttempts},
        // A time-out keeps what came: the 3 bytes stay ahead of the echo that
        // answers the second try, and the 69 bytes read are no echo of it.
        {"one_bare_jta_then_the_echo", "bare-ack:block=0002:nth=1", kEchoMismatchMessage, upToBlock2, 2},
        {"echo_with_wrong_data", "corrupt-echo:block=0002", kEchoMismatchMessage, upToBlock2, 1},
        {"echo_with_a_wrong_block_number", "corrupt-echo:block=0002:byte=4", kEchoMismatchMessage, upToBlock2, 1},
        {"jtx_unanswered", "ignore:JTX", kRebootUnansweredMessage, Concat(allBlocks, {"JTX"}), kRebootAttempts},
        {"silent_after_the_restart", "ignore:JTD:mode=application", kRestartSilentMessage,
         Concat(allBlocks, {"JTX", "JTD"}), kIdentityAttempts, true},
        // The image was written, but the boot loader answered the query: no
        // success, and no second query.
        {"back_in_its_boot_loader_after_the_restart", "restart-in-boot-loader", kRestartedInBootLoaderMessage,
         Concat(allBlocks, {"JTX", "JTD"}), 1, true},
    };
}

class UpgradeFailure : public UpgradeEndToEnd, public ::testing::WithParamInterface<Failure> {};

} // namespace

// The device record comes from veldsim's known values, so the device counts
// only the upgrade's requests.
TEST_P(UpgradeFailure, EndsTheProgramWithItsMessage)
{
    const Failure& row = GetParam();
    const std::string device = "10.77.0.30";
    const FirmwareFile firmware = folder.Make("failures", 4, 3);
    SimulatedDevice sim(Concat({"--device", device, "--fault", row.fault}, kDeviceDelays));
    UpgradeWizard wizard;
    wizard.presetRecord = VeldsimRecord(device, 1, 0);
    const WizardOutcome out = RunWizard(wizard, {device, firmware.path, {}});

    ExpectEndedWith(out, row.message);
    const auto runs = Runs(Requests(sim, device));
    EXPECT_EQ(Exchanges(Requests(sim, device)), row.exchanges);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().times, row.lastTries) << "tries of " << runs.back().request;
    const std::string faultName = row.fault.substr(0, row.fault.find(':'));
    EXPECT_GE(sim.Count("fault", {{"name", faultName}}), 1u) << "the fault fired";
    EXPECT_EQ(sim.Image(device) == firmware.image, row.imageWritten);
    EXPECT_EQ(sim.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(EachFailure, UpgradeFailure, ::testing::ValuesIn(Failures()), RowName<Failure>);

// A reply with a wrong magic costs one attempt at once, not a time-out, and
// the bytes behind it (here a second copy) go with it.
TEST_F(UpgradeEndToEnd, AWrongMagicEchoEmptiesTheRingAndTheBlockGoesAgain)
{
    const std::string device = "10.77.0.40";
    const FirmwareFile firmware = folder.Make("magic", 6, 4);
    SimulatedDevice sim(Concat({"--device", device + ",bootloader", "--fault", "wrong-magic:block=0002:nth=1",
                                "--fault", "duplicate-reply:block=0002:nth=1"},
                               kDeviceDelays));
    UpgradeWizard wizard;
    wizard.presetRecord = VeldsimRecord(device, 0, 0);
    const WizardOutcome out = RunWizard(wizard, {device, firmware.path, {}});

    ExpectUpgraded(out, sim, device, firmware, "1.1");
    EXPECT_EQ(sim.Count("fault", {{"name", "wrong-magic"}}), 1u);
    EXPECT_EQ(sim.Count("send", {{"reply", "XTA"}}), 2u) << "two copies of the wrong reply went out";
    const auto tries = sim.Events("recv", {{"kind", "JTW"}, {"block", "0002"}});
    ASSERT_EQ(tries.size(), 2u) << "block 2 goes again once; a copy left in the ring would cost another try";
    EXPECT_LT(tries[1].ms - tries[0].ms, clock.RealMs(kBlockTimeoutMs) / 2.0) << "no time-out was waited out";
    EXPECT_EQ(Runs(Requests(sim, device))[2], (Repeat{"JTW:0002", 2}));
}

// The previous block's echo arriving late, while the next block's echo is
// still on its way, is dropped and the wait goes on.
TEST_F(UpgradeEndToEnd, ALateCopyOfThePreviousEchoIsDropped)
{
    const std::string device = "10.77.0.41";
    const FirmwareFile firmware = folder.Make("late", 6, 5);
    const int lateMs = clock.RealMs(kBlockTimeoutMs) / 3;
    SimulatedDevice sim(Concat({"--device", device + ",bootloader", "--fault",
                                "late-duplicate:block=0002:nth=1:ms=" + std::to_string(lateMs), "--fault",
                                "delay-reply:block=0003:nth=1:ms=" + std::to_string(2 * lateMs)},
                               kDeviceDelays));
    UpgradeWizard wizard;
    wizard.presetRecord = VeldsimRecord(device, 0, 0);
    const WizardOutcome out = RunWizard(wizard, {device, firmware.path, {}});

    ExpectUpgraded(out, sim, device, firmware, "1.1");
    const auto late = sim.Events("send", {{"block", "0002"}, {"copy", "late"}});
    const auto block3 = sim.Events("recv", {{"kind", "JTW"}, {"block", "0003"}});
    const auto echo3 = sim.Events("send", {{"for", "JTW"}, {"block", "0003"}});
    ASSERT_EQ(late.size(), 1u);
    ASSERT_EQ(block3.size(), 1u) << "block 3 went once: the late copy cost no attempt";
    ASSERT_EQ(echo3.size(), 1u);
    EXPECT_LT(block3[0].ms, late[0].ms);
    EXPECT_LT(late[0].ms, echo3[0].ms) << "the late copy came while block 3 waited for its echo";
}

// Escape, Enter, the window manager's close and the About box would each end
// or block the upgrade, and the system menu's loop would stall its waits;
// while it runs they do nothing and no menu opens.
TEST_F(UpgradeEndToEnd, InputThatWouldEndTheRunIsIgnoredWhileTheUpgradeRuns)
{
    const std::string device = "10.77.0.42";
    const FirmwareFile firmware = folder.Make("input", 30, 6);
    SimulatedDevice sim(Concat({"--device", device + ",bootloader"}, kDeviceDelays));
    UpgradeWizard wizard;
    wizard.presetRecord = VeldsimRecord(device, 0, 0);
    bool wasRunning = false, aboutOpened = false;
    std::vector<std::optional<std::vector<std::string>>> menus;
    WizardDrive drive{device, firmware.path, [&](UpgradeWizard& w) {
                          wasRunning = w.IsUpgradeRunning();
                          OnNextModal([&](CDialog& about) {
                              aboutOpened = true;
                              about.EndDialog(IDCANCEL);
                          });
                          test_driver::Press(w, test_driver::Key::Escape);
                          test_driver::Press(w, test_driver::Key::Enter);
                          test_driver::CloseByWindowManager(w);
                          test_driver::Press(w, test_driver::Key::AltF4);
                          test_driver::ChooseSystemMenuItem(w, IDM_ABOUTBOX);
                          menus.push_back(test_driver::OpenSystemMenu(w, test_driver::MenuGesture::RightClick));
                          menus.push_back(test_driver::OpenSystemMenu(w, test_driver::MenuGesture::AltSpace));
                      }};
    const WizardOutcome out = RunWizard(wizard, drive);

    EXPECT_TRUE(wasRunning) << "the keys came while the upgrade ran";
    EXPECT_FALSE(aboutOpened);
    EXPECT_EQ(ClearModalScripts(), 1) << "no modal run started during the upgrade";
    EXPECT_EQ(menus, decltype(menus)(2, std::nullopt)) << "no system menu opened";
    ExpectUpgraded(out, sim, device, firmware, "1.1");
}

namespace {

// Block 2's second echo, and how long block 4's own echo is held back so
// the old one surely comes first; times in virtual ms of the program's clock.
struct OlderEcho {
    std::string name;
    std::string block2Fault;
    double block2FaultMs;
    double block4EchoHeldMs;
};

void PrintTo(const OlderEcho& row, std::ostream* os)
{
    *os << row.name;
}

const OlderEcho kOlderEchoes[] = {
    // Block 2 goes again after its time-out; its first echo comes later still.
    {"delayed_past_its_time_out", "delay-reply", kBlockTimeoutMs * 1.5, kBlockTimeoutMs * 0.8},
    {"a_late_second_copy", "late-duplicate", kBlockTimeoutMs * 0.25, kBlockTimeoutMs * 0.5},
};

class OlderEchoArrivingLate : public UpgradeEndToEnd, public ::testing::WithParamInterface<OlderEcho> {};

} // namespace

// An echo of a block two back, arriving while the wizard waits for the echo
// of the block in flight, is no answer to that block either: it should be
// dropped like the previous block's, and the wait go on.
TEST_P(OlderEchoArrivingLate, DoesNotStopTheUpgrade)
{
    const OlderEcho& row = GetParam();
    const std::string device = "10.77.0.43";
    const FirmwareFile firmware = folder.Make("old-echo", 8, 8);
    auto ms = [&](double virtualMs) { return std::to_string(clock.RealMs(virtualMs)); };
    SimulatedDevice sim(Concat({"--device", device + ",bootloader", "--fault",
                                row.block2Fault + ":block=0002:nth=1:ms=" + ms(row.block2FaultMs), "--fault",
                                "delay-reply:block=0004:nth=1:ms=" + ms(row.block4EchoHeldMs)},
                               kDeviceDelays));
    UpgradeWizard wizard;
    wizard.presetRecord = VeldsimRecord(device, 0, 0);
    const WizardOutcome out = RunWizard(wizard, {device, firmware.path, {}});

    const auto block4 = sim.Events("recv", {{"kind", "JTW"}, {"block", "0004"}});
    const auto echoes2 = sim.Events("send", {{"for", "JTW"}, {"block", "0002"}});
    ASSERT_FALSE(block4.empty());
    ASSERT_EQ(echoes2.size(), 2u);
    EXPECT_EQ(sim.Count("fault", {{"kind", "JTW"}}), 2u);
    const double after = echoes2[1].ms - block4[0].ms;
    EXPECT_GT(after, 0.0);
    EXPECT_LT(after, clock.RealMs(row.block4EchoHeldMs)) << "block 2's second echo came while block 4 waited";
    ExpectUpgraded(out, sim, device, firmware, "1.1");
}

INSTANTIATE_TEST_SUITE_P(UpgradeEndToEnd, OlderEchoArrivingLate, ::testing::ValuesIn(kOlderEchoes), RowName<OlderEcho>);

// The JTX's acknowledgement is read as 3 bytes of whatever comes: a late copy
// of the last block's echo starts with "JTA" too. When the JTX itself went
// unheard, that copy must not pass for its answer: the device is still in its
// boot loader, has written nothing and runs no new firmware.
TEST_F(UpgradeEndToEnd, AStaleEchoIsNoAcknowledgementOfTheReboot)
{
    const std::string device = "10.77.0.44";
    const FirmwareFile firmware = folder.Make("stale-ack", 6, 9);
    SimulatedDevice sim(
        Concat({"--device", device + ",bootloader", "--fault",
                "late-duplicate:block=0005:nth=1:ms=" + std::to_string(clock.RealMs(kRebootTimeoutMs * 0.2)), "--fault",
                "ignore:JTX:nth=1"},
               kDeviceDelays));
    UpgradeWizard wizard;
    wizard.presetRecord = VeldsimRecord(device, 0, 0);
    const WizardOutcome out = RunWizard(wizard, {device, firmware.path, {}});

    const auto jtx = sim.Events("recv", {{"kind", "JTX"}});
    const auto late = sim.Events("send", {{"block", "0005"}, {"copy", "late"}});
    ASSERT_FALSE(jtx.empty());
    ASSERT_EQ(late.size(), 1u);
    EXPECT_LT(jtx[0].ms, late[0].ms) << "the late copy came while the wizard waited for the JTX's answer";
    EXPECT_EQ(sim.Count("fault", {{"name", "ignore"}}), 1u);
    if (out.ReachedPageFour()) {
        ASSERT_FALSE(out.pageFourLines.empty());
        EXPECT_NE(out.pageFourLines.back(), "FIRMWARE: 0.0") << "page 4 over a device still in its boot loader";
    }
    ExpectUpgraded(out, sim, device, firmware, "1.1");
}

// The tick counter wraps after 2^32 ms (49.7 days of uptime); an upgrade
// that runs across the wrap still completes.
TEST_F(UpgradeEndToEnd, AnUpgradeAcrossTheTickCounterWrapCompletes)
{
    const std::string device = "10.77.0.45";
    const FirmwareFile firmware = folder.Make("wrap", 40, 10);
    SimulatedDevice sim(Concat({"--device", device + ",version=1.2"}, kDeviceDelays));
    // Wraps in the boot loader's settle wait or soon after.
    ScaledClock nearTheWrap(kScale, 0xFFFFFFFFu - kBootLoaderSettleMs);
    UpgradeWizard wizard;
    wizard.presetRecord = VeldsimRecord(device, 1, 2);
    const WizardOutcome out = RunWizard(wizard, {device, firmware.path, {}});
    EXPECT_LT(GetTickCount(), 0x80000000u) << "the counter wrapped during the run";
    ExpectUpgraded(out, sim, device, firmware, "1.3");
}

// Another program holds the local port when page 3 starts: the operator reads
// that at once, in one box, instead of eight attempts blamed on the device.
TEST_F(UpgradeEndToEnd, APortHeldByAnotherProgramEndsTheUpgradeAtOnceWithItsMessage)
{
    const std::string device = "10.77.0.46";
    const FirmwareFile firmware = folder.Make("held", 4, 11);
    SimulatedDevice sim(Concat({"--device", device}, kDeviceDelays));
    UpgradeWizard wizard;
    // Without a search nothing of the wizard's binds the port before page 3.
    wizard.presetRecord = VeldsimRecord(device, 1, 0);
    HeldPort holder(kLocalPort);
    const WizardOutcome out = RunWizard(wizard, {device, firmware.path, {}});

    ExpectEndedWith(out, "Cannot use UDP port 3001: another program is using it. Close that program and try again.");
    EXPECT_EQ(clock.sleptMs, 0u) << "no attempt waited for an answer";
    EXPECT_EQ(sim.Count("recv"), 0u) << "nothing reached the device";
    EXPECT_EQ(sim.Count("bad"), 0u);
}
