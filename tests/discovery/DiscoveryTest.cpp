// Discovery end to end: the real wizard and its discovery dialog against
// simulated devices on the far side of a private network.

#include "CVERezedodEri.h"
#include "PopupDlg.h"
#include "Protocol.h"
#include "ResourceIds.h"

#include "DeviceRecords.h"
#include "FirmwareFiles.h"
#include "HeldPort.h"
#include "MessageBoxRecorder.h"
#include "ModalScript.h"
#include "PumpUntil.h"
#include "ScaledClock.h"
#include "Sequences.h"
#include "SimulatedDevice.h"
#include "UdpClient.h"

#include "TestDriver.h"
#include "TestHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The discovery runs 25 ticks of 200 ms; the timer never fires early.
constexpr auto kShortestSearch = 4800ms;

// Real work except the upgrade, which these tests never reach.
class DiscoveryWizard : public CVERezedodEri {
public:
    // The upgrade step is stubbed out, and Next and Back call the page stepping directly, so a
    // test can move between pages without clicking.
    bool RunUpgrade() override { return false; }
    void Next() { StepPage(Direction::Next); }
    void Back() { StepPage(Direction::Back); }
    // Addresses are given in the order of Devices(), which the tests below show to be the order of
    // first replies, not the list view's sorted order.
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
    // The fault makes the simulated device drop every JTD datagram. Each arrival still shows in
    // its recv log, which the tests count.
    return {"--device", address, "--fault", "ignore:JTD"};
}

// A foreign program on this side of the network, listening on the device
// port of every local address: it hears every broadcast the wizard sends,
// and only those (the devices are on the far side), and answers each query
// with `records` in one datagram.
class ForeignResponder {
public:
    explicit ForeignResponder(const std::vector<DeviceInfoRecord>& records) : socket_("0.0.0.0", kDevicePort)
    {
        for (const DeviceInfoRecord& record : records)
            reply_ = Concat(reply_, RecordBytes(record));
        thread_ = std::thread([this] { Serve(); });
    }
    ~ForeignResponder()
    {
        // Serve checks stop_ each time Receive gives up after 20 ms, so join waits for at most
        // about one timeout plus one send.
        stop_ = true;
        thread_.join();
    }
    ForeignResponder(const ForeignResponder&) = delete;
    ForeignResponder& operator=(const ForeignResponder&) = delete;

    // The magic of every datagram heard, in order.
    std::vector<std::string> Heard() const
    {
        std::lock_guard guard(lock_);
        return heard_;
    }

private:
    void Serve()
    {
        while (!stop_) {
            const auto datagram = socket_.Receive(20ms);
            if (!datagram)
                continue;
            // The magic is the first kMagicSize bytes, or the whole datagram when it is shorter,
            // so a short datagram is recorded without reading past its end.
            const std::string magic(datagram->data.begin(),
                                    datagram->data.begin() + std::min<std::size_t>(datagram->data.size(), kMagicSize));
            {
                std::lock_guard guard(lock_);
                heard_.push_back(magic);
            }
            // Only a query gets the reply; any other datagram is only recorded, so a test can see
            // whether anything other than queries came this way.
            if (magic == "JTD")
                socket_.Send(datagram->from, datagram->port, reply_);
        }
    }

    UdpClient socket_;
    std::vector<std::uint8_t> reply_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // lock_ guards heard_ between the serving thread and Heard. It is mutable so that the const
    // Heard can take it.
    mutable std::mutex lock_;
    std::vector<std::string> heard_;
};

class DiscoveryTest : public PrivateNetworkTest {
protected:
    // Each test's record of message boxes, checked after the wizard's run.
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
        // Next returns only after the whole discovery, so the time it takes is the search time.
        EXPECT_GE(Clock::now() - start, kShortestSearch) << "the search always runs its 25 ticks";
        // Page 1 is the device list, reached because devices were found.
        ASSERT_EQ(wizard.Page(), 1);
        EXPECT_EQ(wizard.FoundAddresses(), (std::vector<std::string>{"10.77.0.10", "10.77.0.20"}));
        auto* list = wizard.GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST);
        ASSERT_EQ(list->GetItemCount(), 2);
        // Column 0 holds the MAC and column 2 the address; 02:00:00:00:00:01 sorts before
        // 02:00:00:00:00:02.
        EXPECT_EQ(list->GetItemText(0, 0), "02:00:00:00:00:01");
        EXPECT_EQ(list->GetItemText(0, 2), "10.77.0.20");
    });
    // The delay fault really fired, so the two orders really differed.
    EXPECT_GE(devices.Count("fault", {{"name", "delay-reply"}}), 1u);
    EXPECT_TRUE(boxes.boxes.empty());
}

// Both devices share the MAC 02:00:00:00:00:0A. The one at .11 answers 100 ms late with version
// 3.4, and only the earlier record from .10 is kept.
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
        // The twelve extra bytes 01 to 0C fill bytes 19 to 30 of the kept record (30 − 19 + 1 =
        // 12), so the whole record is stored, not only its parsed fields.
        EXPECT_EQ(kept.bytes[19], 0x01) << "bytes 19 to 30 travel with the record";
        EXPECT_EQ(kept.bytes[30], 0x0C);
    });
    // Counts the JTC replies that .10 sent; the threshold is 20 of the 25 queries.
    EXPECT_GE(devices.Count("send", {{"dev", "10.77.0.10"}, {"reply", "JTC"}}), 20u)
        << "the device answered nearly every one of the 25 queries";
}

TEST_F(DiscoveryTest, NothingFoundOffersTryAgainAndExitAndQueriesNoMore)
{
    enum class Leave { ExitButton, Escape };
    // Each way out runs with a fresh listener and a fresh wizard, so the counts and pages start
    // from zero.
    for (const Leave leave : {Leave::ExitButton, Leave::Escape}) {
        SCOPED_TRACE(leave == Leave::ExitButton ? "Exit" : "Escape");
        SimulatedDevice listener(DeafDevice("10.77.0.30"));
        DiscoveryWizard wizard;
        bool checked = false;
        const auto script = [&](CDialog& dialog) {
            auto& popup = static_cast<CPopupDlg&>(dialog);
            // Background starts at 0, and Exit stays hidden until the search ends.
            EXPECT_EQ(popup.Background(), 0);
            EXPECT_FALSE(popup.GetDlgItem(IDC_DISCOVERY_EXIT)->IsWindowVisible());
            // Pumping events until all kDiscoveryTicks ticks have fired ends the search with
            // nothing found.
            PumpUntil([&] { return popup.TickCount() == kDiscoveryTicks; });
            EXPECT_EQ(popup.Background(), 1) << "the not-found picture";
            EXPECT_TRUE(popup.GetDlgItem(IDC_DISCOVERY_EXIT)->IsWindowVisible());
            EXPECT_TRUE(popup.GetDlgItem(IDC_DISCOVERY_RETRY)->IsWindowVisible());
            // Exactly one query per tick reached the deaf listener, and a further second of
            // pumping adds none.
            const auto queries = listener.Count("recv", {{"kind", "JTD"}});
            EXPECT_EQ(queries, 25u);
            PumpFor(1000ms);
            EXPECT_EQ(listener.Count("recv", {{"kind", "JTD"}}), queries) << "no query after the 25th tick";
            // The popup stays open after the search; only Exit or Escape closes it.
            EXPECT_TRUE(popup.IsModalRunning());
            checked = true;
            if (leave == Leave::ExitButton)
                test_driver::Click(popup.GetDlgItem(IDC_DISCOVERY_EXIT));
            else
                test_driver::Press(popup, test_driver::Key::Escape);
        };
        // The script is queued from inside the wizard's run, so the next modal run to start, and
        // the one that takes it, is the popup that Next opens.
        const int result = RunModalWith(wizard, [&] {
            OnNextModal(script);
            wizard.Next();
            // Leaving the not-found popup ends the wizard's modal run before Next returns, and the
            // result is checked below as IDCANCEL.
            EXPECT_FALSE(wizard.IsModalRunning()) << "the program ends";
        });
        EXPECT_TRUE(checked);
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(wizard.Devices().empty());
    }
    EXPECT_TRUE(boxes.boxes.empty()) << "nothing found is no error box";
}

// The fault drops the first 25 queries, which is one full search, so only the second search can
// find the device.
TEST_F(DiscoveryTest, TryAgainRunsAFreshSearch)
{
    // Deaf for the first search's 25 queries, then it answers.
    SimulatedDevice devices({"--device", "10.77.0.40", "--fault", "ignore:JTD:nth=1-25"});
    DiscoveryWizard wizard;
    const CPopupDlg* first = nullptr;
    int secondStartTicks = -1;
    RunModalWith(wizard, [&] {
        // Scripts are taken in order: the first goes to the first popup, and the second to the
        // popup that Try again opens.
        OnNextModal([&](CDialog& dialog) {
            auto& popup = static_cast<CPopupDlg&>(dialog);
            first = &popup;
            PumpUntil([&] { return popup.TickCount() == kDiscoveryTicks; });
            test_driver::Click(popup.GetDlgItem(IDC_DISCOVERY_RETRY));
        });
        OnNextModal([&](CDialog& dialog) {
            auto& popup = static_cast<CPopupDlg&>(dialog);
            // The second popup starts with zero ticks, no devices and background 0. Its script
            // returns at once, so that search runs to its end untouched.
            secondStartTicks = popup.TickCount();
            EXPECT_TRUE(popup.Devices().empty());
            EXPECT_EQ(popup.Background(), 0);
        });
        wizard.Next();
        // Once the second search finds the device, the wizard is on page 1 and still running.
        EXPECT_TRUE(wizard.IsModalRunning());
        EXPECT_EQ(wizard.Page(), 1);
        EXPECT_EQ(wizard.FoundAddresses(), std::vector<std::string>{"10.77.0.40"});
    });
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(secondStartTicks, 0);
    // Exactly 25 drops: all of the first search's queries and none of the second's.
    EXPECT_EQ(devices.Count("fault", {{"name", "ignore"}}), 25u);
}

TEST_F(DiscoveryTest, CancelDuringTheSearchKeepsWhatWasFound)
{
    SimulatedDevice devices({"--device", "10.77.0.50"});
    DiscoveryWizard wizard;
    RunModalWith(wizard, [&] {
        OnNextModal([&](CDialog& dialog) {
            auto& popup = static_cast<CPopupDlg&>(dialog);
            // Escape is pressed as soon as one device is in, before the last tick.
            PumpUntil([&] { return !popup.Devices().empty(); });
            EXPECT_LT(popup.TickCount(), kDiscoveryTicks);
            test_driver::Press(popup, test_driver::Key::Escape);
        });
        const auto start = Clock::now();
        wizard.Next();
        // Next returns sooner than a full search could run, and what was found is kept on page 1.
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
            // Three ticks pass with no reply, then Escape. With nothing found, the cancel ends the
            // whole wizard.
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
    // Held through a pointer so that this device can be shut down in the middle of the run.
    auto before = std::make_unique<SimulatedDevice>(std::vector<std::string>{"--device", "10.77.0.60"});
    RunModalWith(wizard, [&] {
        wizard.Next();
        ASSERT_EQ(wizard.FoundAddresses(), std::vector<std::string>{"10.77.0.60"});
        // The first device goes away and a different one appears before Back, so the second search
        // can find only .61.
        before.reset();
        SimulatedDevice after({"--device", "10.77.0.61"});
        wizard.Back();
        EXPECT_EQ(wizard.Page(), 0);
        wizard.Next();
        // Back to page 0 and then Next leaves neither the old record nor its list row.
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
        // The device is found only if the query also went out of port 1, not just the default
        // route's port 0.
        EXPECT_EQ(wizard.FoundAddresses(), std::vector<std::string>{"10.77.1.5"});
    });
}

// A foreign sender answers the query with a record naming the segment's
// broadcast address, under a MAC that would put it first in the list, where
// the selection starts: an upgrade from there would go to every device. A
// second record in the same datagram, naming a unicast address, shows that
// the datagram arrived and that cutting went on past the dropped record.
TEST_F(DiscoveryTest, ARecordNamingABroadcastAddressIsNoDeviceAndNoUpgradeIsBroadcast)
{
    const std::string device = "10.77.0.10";
    // Short boot-loader and restart delays, together with the ScaledClock below, keep the upgrade
    // quick.
    SimulatedDevice devices({"--device", device, "--bootloader-delay", "40", "--restart-delay", "40"});
    // MAC 00:00:00:00:00:01 would sort first. The assertions below place the bystander's MAC after
    // the simulated device's row.
    const DeviceInfoRecord broadcast = MakeDeviceRecord(1, 0, {10, 77, 0, 255}, {0, 0, 0, 0, 0, 1});
    const DeviceInfoRecord bystander = MakeDeviceRecord(1, 0, {10, 77, 0, 99}, {0x0E, 0, 0, 0, 0, 3});
    ForeignResponder foreign({broadcast, bystander});
    const FirmwareFolder folder;
    const FirmwareFile firmware = folder.Make("broadcast", 4, 1);
    ScaledClock clock(5); // the upgrade's settle waits, not the search, shrink
    CVERezedodEri wizard;
    RunModalWith(wizard, [&] {
        // A real click on Next runs the full discovery, and the foreign responder answers each
        // query.
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        ASSERT_EQ(wizard.Page(), 1);
        auto* list = wizard.GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST);
        // Two rows, the device and the bystander. The broadcast record was dropped, yet the
        // bystander from the same datagram came through.
        EXPECT_EQ(list->GetItemCount(), 2);
        EXPECT_EQ(list->GetItemText(0, 2), device);
        EXPECT_EQ(list->GetItemText(1, 2), "10.77.0.99");
        // The selection starts on row 0, which holds the real device.
        EXPECT_EQ(list->GetNextSelectedItem(-1), 0);

        // On with the first row, as an operator who only presses Next would.
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        ASSERT_EQ(wizard.Page(), 2);
        test_driver::Type(wizard.GetDlgItem(IDC_FIRMWARE_PATH), firmware.path);
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        // Next from the firmware page, with a path typed in, goes through the upgrade to page 4.
        EXPECT_EQ(wizard.Page(), 4);
    });
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    // One JTX reached the device itself.
    EXPECT_EQ(devices.Count("recv", {{"dev", device}, {"kind", "JTX"}}), 1u) << "the device was upgraded";
    const std::vector<std::string> heard = foreign.Heard();
    ASSERT_FALSE(heard.empty()) << "the foreign sender heard the queries";
    // Every datagram the foreign sender heard, broadcasts included, was a query, so no upgrade
    // traffic went to a broadcast address.
    for (const std::string& magic : heard)
        EXPECT_EQ(magic, "JTD") << "only queries go to a broadcast address";
}

TEST_F(DiscoveryTest, APortHeldByAnotherProgramIsSaidAtOnceAndTryAgainUsesItOnceFree)
{
    enum class Leave { TryAgainOnceFree, Exit };
    for (const Leave leave : {Leave::TryAgainOnceFree, Leave::Exit}) {
        SCOPED_TRACE(leave == Leave::Exit ? "Exit" : "Try again");
        // The fixture's recorder lives across passes, so it is emptied for each one.
        boxes.boxes.clear();
        SimulatedDevice devices({"--device", "10.77.0.70"});
        // Another socket holds the wizard's local port during the first search.
        HeldPort holder(kLocalPort);
        DiscoveryWizard wizard;
        const CWnd* first = nullptr;
        const int result = RunModalWith(wizard, [&] {
            OnNextModal([&](CDialog& dialog) {
                auto& popup = static_cast<CPopupDlg&>(dialog);
                first = &popup;
                // The error box comes while the popup is up.
                PumpUntil([&] { return !boxes.boxes.empty(); });
                EXPECT_TRUE(popup.IsWindowVisible()) << "the box comes over the window";
                EXPECT_EQ(popup.Background(), 1) << "the not-found picture at once";
                EXPECT_TRUE(popup.GetDlgItem(IDC_DISCOVERY_EXIT)->IsWindowVisible());
                EXPECT_TRUE(popup.GetDlgItem(IDC_DISCOVERY_RETRY)->IsWindowVisible());
                // Three tick lengths pass without a tick, so the failed search sends nothing and
                // waits for the user.
                PumpFor(3 * std::chrono::milliseconds(kDiscoveryTickMs));
                EXPECT_EQ(popup.TickCount(), 0) << "no tick, no query";
                EXPECT_EQ(boxes.boxes.size(), 1u);
                // The port is freed before leaving, so Try again can use it.
                holder.Release();
                if (leave == Leave::Exit)
                    test_driver::Click(popup.GetDlgItem(IDC_DISCOVERY_EXIT));
                else
                    test_driver::Click(popup.GetDlgItem(IDC_DISCOVERY_RETRY));
            });
            wizard.Next();
            if (leave == Leave::Exit) {
                EXPECT_FALSE(wizard.IsModalRunning()) << "the program ends";
            } else {
                EXPECT_EQ(wizard.Page(), 1);
                EXPECT_EQ(wizard.FoundAddresses(), std::vector<std::string>{"10.77.0.70"});
            }
        });
        if (leave == Leave::Exit) {
            EXPECT_EQ(result, IDCANCEL);
        }
        ASSERT_EQ(boxes.boxes.size(), 1u) << "said once";
        EXPECT_EQ(boxes.boxes[0].text,
                  "Cannot use UDP port 3001: another program is using it. Close that program and try again.");
        EXPECT_EQ(boxes.boxes[0].caption, "Error");
        // The box is owned by the first popup, the window it came over.
        EXPECT_EQ(boxes.boxes[0].owner, first);
        const auto queries = devices.Count("recv", {{"kind", "JTD"}});
        if (leave == Leave::Exit) {
            // With Exit nothing was ever sent; with Try again the fresh search sent at least 20
            // queries.
            EXPECT_EQ(queries, 0u) << "nothing was sent";
        } else {
            EXPECT_GE(queries, 20u) << "the second search ran in full";
        }
    }
}

TEST_F(DiscoveryTest, TheSearchWindowHasNoSystemMenuAndEscapeStillCancels)
{
    SimulatedDevice listener(DeafDevice("10.77.0.53"));
    DiscoveryWizard wizard;
    bool checked = false;
    const int result = RunModalWith(wizard, [&] {
        OnNextModal([&](CDialog& popup) {
            // The popup's system menu has no items, and neither a right click nor Alt+Space opens
            // a menu.
            EXPECT_TRUE(popup.GetSystemMenu()->Items().empty());
            for (const auto gesture : {test_driver::MenuGesture::RightClick, test_driver::MenuGesture::AltSpace})
                EXPECT_EQ(test_driver::OpenSystemMenu(popup, gesture), std::nullopt);
            // Trying the gestures leaves the popup running. Escape still cancels it and ends the
            // wizard with IDCANCEL.
            EXPECT_TRUE(popup.IsModalRunning());
            checked = true;
            test_driver::Press(popup, test_driver::Key::Escape);
        });
        wizard.Next();
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(result, IDCANCEL);
}
