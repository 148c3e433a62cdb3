// Discovery end to end: the real wizard and its discovery dialog against
// simulated devices on the far side of a private network.

#include "CVERezedodEri.h"
#include "PopupDlg.h"
#include "ResourceIds.h"

#include "MessageBoxRecorder.h"
#include "ModalScript.h"
#include "PumpUntil.h"
#include "SimulatedDevice.h"

#include "TestDriver.h"
#include "TestHooks.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The discovery runs 25 ticks of 200 ms; the timer never fires early.
constexpr auto kShortestSearch = 4800ms;

// Real work except the upgrade, which these tests never reach.
class DiscoveryWizard : public CVERezedodEri {
public:
    bool RunUpgrade() override { return false; }
    void Next() { StepPage(Direction::Next); }
    void Back() { StepPage(Direction::Back); }
    std::vector<std::string> FoundAddresses()
    {
        std::vector<std::string> found;
        for (const auto& record : Devices())
            found.push_back(AddressText(*record));
        return found;
    }
};

// A device that never answers a query, to count the queries it hears.
std::vector<std::string> DeafDevice(const char* address)
{
    return {"--device", address, "--fault", "ignore:JTD"};
}

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { RequirePrivateNetwork(); }
    MessageBoxRecorder boxes;
};
} // namespace

TEST_F(DiscoveryTest, DevicesAreListedInTheOrderOfTheirFirstReplies)
{
    // The device with the smaller MAC answers late, so list and arrival orders differ.
    SimulatedDevice devices({"--device", "10.77.0.20,mac=02:00:00:00:00:01", "--device",
                             "10.77.0.10,mac=02:00:00:00:00:02", "--fault", "delay-reply:JTD:ip=10.77.0.20:ms=300"});
    DiscoveryWizard wizard;
    RunModalWith(wizard, [&] {
        const auto start = Clock::now();
        wizard.Next();
        EXPECT_GE(Clock::now() - start, kShortestSearch) << "the search always runs its 25 ticks";
        ASSERT_EQ(wizard.Page(), 1);
        EXPECT_EQ(wizard.FoundAddresses(), (std::vector<std::string>{"10.77.0.10", "10.77.0.20"}));
        auto* list = wizard.GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST);
        ASSERT_EQ(list->GetItemCount(), 2);
        EXPECT_EQ(list->GetItemText(0, 0), "02:00:00:00:00:01");
        EXPECT_EQ(list->GetItemText(0, 2), "10.77.0.20");
    });
    EXPECT_GE(devices.Count("fault", {{"name", "delay-reply"}}), 1u);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(DiscoveryTest, ADeviceKeepsItsFirstReplyWhateverComesLater)
{
    // Two answers under one MAC: the second, later and different, is ignored.
    SimulatedDevice devices({"--device", "10.77.0.10,mac=02:00:00:00:00:0A,version=1.2,extra=0102030405060708090A0B0C",
                             "--device", "10.77.0.11,mac=02:00:00:00:00:0A,version=3.4", "--fault",
                             "delay-reply:JTD:ip=10.77.0.11:ms=100"});
    DiscoveryWizard wizard;
    RunModalWith(wizard, [&] {
        wizard.Next();
        ASSERT_EQ(wizard.Devices().size(), 1u);
        const DeviceInfoRecord& kept = *wizard.Devices()[0];
        EXPECT_EQ(AddressText(kept), "10.77.0.10");
        EXPECT_EQ(VersionText(kept), "1.2");
        EXPECT_EQ(kept.bytes[19], 0x01) << "bytes 19 to 30 travel with the record";
        EXPECT_EQ(kept.bytes[30], 0x0C);
    });
    EXPECT_GE(devices.Count("send", {{"dev", "10.77.0.10"}, {"reply", "JTC"}}), 20u)
        << "the device answered nearly every one of the 25 queries";
}

TEST_F(DiscoveryTest, NothingFoundOffersTryAgainAndExitAndQueriesNoMore)
{
    enum class Leave { ExitButton, Escape };
    for (const Leave leave : {Leave::ExitButton, Leave::Escape}) {
        SCOPED_TRACE(leave == Leave::ExitButton ? "Exit" : "Escape");
        SimulatedDevice listener(DeafDevice("10.77.0.30"));
        DiscoveryWizard wizard;
        bool checked = false;
        const auto script = [&](CDialog& dialog) {
            auto& popup = static_cast<CPopupDlg&>(dialog);
            EXPECT_EQ(popup.Background(), 0);
            EXPECT_FALSE(popup.GetDlgItem(IDC_DISCOVERY_EXIT)->IsWindowVisible());
            PumpUntil([&] { return popup.TickCount() == kDiscoveryTicks; });
            EXPECT_EQ(popup.Background(), 1) << "the not-found picture";
            EXPECT_TRUE(popup.GetDlgItem(IDC_DISCOVERY_EXIT)->IsWindowVisible());
            EXPECT_TRUE(popup.GetDlgItem(IDC_DISCOVERY_RETRY)->IsWindowVisible());
            const auto queries = listener.Count("recv", {{"kind", "JTD"}});
            EXPECT_EQ(queries, 25u);
            PumpFor(1000ms);
            EXPECT_EQ(listener.Count("recv", {{"kind", "JTD"}}), queries) << "no query after the 25th tick";
            EXPECT_TRUE(popup.IsModalRunning());
            checked = true;
            if (leave == Leave::ExitButton)
                test_driver::Click(popup.GetDlgItem(IDC_DISCOVERY_EXIT));
            else
                test_driver::Press(popup, test_driver::Key::Escape);
        };
        const int result = RunModalWith(wizard, [&] {
            OnNextModal(script);
            wizard.Next();
            EXPECT_FALSE(wizard.IsModalRunning()) << "the program ends";
        });
        EXPECT_TRUE(checked);
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(wizard.Devices().empty());
    }
    EXPECT_TRUE(boxes.boxes.empty()) << "nothing found is no error box";
}

TEST_F(DiscoveryTest, TryAgainRunsAFreshSearch)
{
    // Deaf for the first search's 25 queries, then it answers.
    SimulatedDevice devices({"--device", "10.77.0.40", "--fault", "ignore:JTD:nth=1-25"});
    DiscoveryWizard wizard;
    const CPopupDlg* first = nullptr;
    int secondStartTicks = -1;
    RunModalWith(wizard, [&] {
        OnNextModal([&](CDialog& dialog) {
            auto& popup = static_cast<CPopupDlg&>(dialog);
            first = &popup;
            PumpUntil([&] { return popup.TickCount() == kDiscoveryTicks; });
            test_driver::Click(popup.GetDlgItem(IDC_DISCOVERY_RETRY));
        });
        OnNextModal([&](CDialog& dialog) {
            auto& popup = static_cast<CPopupDlg&>(dialog);
            secondStartTicks = popup.TickCount();
            EXPECT_TRUE(popup.Devices().empty());
            EXPECT_EQ(popup.Background(), 0);
        });
        wizard.Next();
        EXPECT_TRUE(wizard.IsModalRunning());
        EXPECT_EQ(wizard.Page(), 1);
        EXPECT_EQ(wizard.FoundAddresses(), std::vector<std::string>{"10.77.0.40"});
    });
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(secondStartTicks, 0);
    EXPECT_EQ(devices.Count("fault", {{"name", "ignore"}}), 25u);
}

TEST_F(DiscoveryTest, CancelDuringTheSearchKeepsWhatWasFound)
{
    SimulatedDevice devices({"--device", "10.77.0.50"});
    DiscoveryWizard wizard;
    RunModalWith(wizard, [&] {
        OnNextModal([&](CDialog& dialog) {
            auto& popup = static_cast<CPopupDlg&>(dialog);
            PumpUntil([&] { return !popup.Devices().empty(); });
            EXPECT_LT(popup.TickCount(), kDiscoveryTicks);
            test_driver::Press(popup, test_driver::Key::Escape);
        });
        const auto start = Clock::now();
        wizard.Next();
        EXPECT_LT(Clock::now() - start, kShortestSearch);
        EXPECT_TRUE(wizard.IsModalRunning());
        EXPECT_EQ(wizard.Page(), 1);
        EXPECT_EQ(wizard.FoundAddresses(), std::vector<std::string>{"10.77.0.50"});
    });
}

TEST_F(DiscoveryTest, CancelBeforeAnyReplyEndsTheProgram)
{
    SimulatedDevice listener(DeafDevice("10.77.0.51"));
    DiscoveryWizard wizard;
    const int result = RunModalWith(wizard, [&] {
        OnNextModal([&](CDialog& dialog) {
            auto& popup = static_cast<CPopupDlg&>(dialog);
            PumpUntil([&] { return popup.TickCount() >= 3; });
            test_driver::Press(popup, test_driver::Key::Escape);
        });
        wizard.Next();
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(DiscoveryTest, BackAndNextDiscoverAfresh)
{
    DiscoveryWizard wizard;
    auto before = std::make_unique<SimulatedDevice>(std::vector<std::string>{"--device", "10.77.0.60"});
    RunModalWith(wizard, [&] {
        wizard.Next();
        ASSERT_EQ(wizard.FoundAddresses(), std::vector<std::string>{"10.77.0.60"});
        before.reset();
        SimulatedDevice after({"--device", "10.77.0.61"});
        wizard.Back();
        EXPECT_EQ(wizard.Page(), 0);
        wizard.Next();
        EXPECT_EQ(wizard.FoundAddresses(), std::vector<std::string>{"10.77.0.61"}) << "the old list is gone";
        auto* list = wizard.GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST);
        ASSERT_EQ(list->GetItemCount(), 1);
        EXPECT_EQ(list->GetItemText(0, 2), "10.77.0.61");
    });
}

// The default route leads out of port 0; the device hangs on port 1 only.
TEST_F(DiscoveryTest, TheQueryGoesOutOfEveryNetworkPort)
{
    SimulatedDevice onSecondPort({"--device", "10.77.1.5"}, 1);
    DiscoveryWizard wizard;
    RunModalWith(wizard, [&] {
        wizard.Next();
        EXPECT_EQ(wizard.FoundAddresses(), std::vector<std::string>{"10.77.1.5"});
    });
}
