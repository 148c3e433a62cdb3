// The parts of veldup that share the port, in this process: the search's
// per-sender cutting, and two sessions at once.

#include "VeldupHarness.h"

#include "DeviceSearch.h"
#include "Fleet.h"
#include "Session.h"
#include "SharedPort.h"
#include "Targets.h"

#include "Protocol.h"

#include "DeviceRecords.h"
#include "FirmwareFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

using namespace veldup_test;

namespace {

Ipv4 Address(const std::string& text)
{
    const Ipv4Bytes b = ParseIpv4(text);
    return static_cast<Ipv4>(b[0]) << 24 | static_cast<Ipv4>(b[1]) << 16 | static_cast<Ipv4>(b[2]) << 8 | b[3];
}

// The record a veldsim device in its boot loader answers with.
DeviceInfoRecord BootLoaderRecord(const std::string& address)
{
    return VeldsimRecord(address, 0, 0);
}

} // namespace

// The operator's names against what the search found: by MAC in any form, by
// the address a record reports, a device named twice, two devices that claim
// one address, a device that answers from another address than it reports,
// versions skipped, names nothing answered to.
TEST(TargetSelection, PicksTheDevicesNamedOnceEach)
{
    auto device = [](const std::string& address, std::uint8_t macByte, int major, const std::string& sender = {}) {
        FoundDevice found{BootLoaderRecord(address), Address(sender.empty() ? address : sender)};
        found.record.bytes[kRecordMac + kMacSize - 1] = macByte;
        found.record.bytes[kRecordVersionMajor] = static_cast<std::uint8_t>(major);
        return found;
    };
    // Found in this order; 0x05 answered from another address than its own.
    const std::vector<FoundDevice> found{device("10.0.0.3", 0x03, 1), device("10.0.0.1", 0x01, 2),
                                         device("10.0.0.5", 0x05, 1, "10.0.9.9"), device("10.0.0.1", 0x07, 1)};
    auto names = [](std::initializer_list<const char*> texts) {
        std::vector<DeviceName> parsed;
        for (const char* t : texts) {
            auto name = ParseDeviceName(t);
            EXPECT_TRUE(name) << t;
            if (name)
                parsed.push_back(*name);
        }
        return parsed;
    };
    auto lastMacBytes = [](const std::vector<DeviceInfoRecord>& records) {
        std::vector<int> bytes;
        for (const auto& r : records)
            bytes.push_back(r.bytes[kRecordMac + kMacSize - 1]);
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<DeviceName> names;
        std::optional<FirmwareVersion> unless;
        std::vector<int> targets; // last MAC bytes, in MAC order
        std::vector<int> skipped;
        std::vector<std::string> failed; // the names or last MAC bytes, with the reason's first word
    };
    const Case cases[] = {
        {"all, sorted by MAC; 0x05 answers from elsewhere, the second at 10.0.0.1 refused",
         {},
         std::nullopt,
         {0x01, 0x03},
         {},
         {"5 answers", "7 has"}},
        {"by MAC in either form and case",
         names({"02:00:0A:00:00:03", "02-00-0a-00-00-01"}),
         std::nullopt,
         {0x01, 0x03},
         {},
         {}},
        {"a MAC nothing has", names({"02:00:0A:00:00:04"}), std::nullopt, {}, {}, {"02:00:0A:00:00:04 not"}},
        {"the same device by MAC and by address",
         names({"02:00:0a:00:00:03", "10.0.0.3"}),
         std::nullopt,
         {0x03},
         {},
         {}},
        {"by the address it answers from, while it reports another",
         names({"10.0.9.9"}),
         std::nullopt,
         {},
         {},
         {"5 answers"}},
        {"by the address it reports, while it answers from another",
         names({"10.0.0.5"}),
         std::nullopt,
         {},
         {},
         {"5 answers"}},
        {"by MAC, a device that answers from another address",
         names({"02:00:0a:00:00:05"}),
         std::nullopt,
         {},
         {},
         {"5 answers"}},
        {"an address two devices report", names({"10.0.0.1"}), std::nullopt, {}, {}, {"10.0.0.1 two"}},
        {"both devices of one address by MAC: the second refused",
         names({"02:00:0a:00:00:07", "02:00:0a:00:00:01"}),
         std::nullopt,
         {0x01},
         {},
         {"7 has"}},
        {"not found", names({"10.0.0.77"}), std::nullopt, {}, {}, {"10.0.0.77 not"}},
        {"already at the version", {}, FirmwareVersion{1, 0}, {0x01}, {0x03, 0x05, 0x07}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Selection selection = SelectTargets(found, c.names, c.unless);
        EXPECT_EQ(lastMacBytes(selection.targets), c.targets);
        std::vector<DeviceInfoRecord> skipped;
        for (const auto& s : selection.skipped)
            skipped.push_back(*s.record);
        EXPECT_EQ(lastMacBytes(skipped), c.skipped);
        std::vector<std::string> failed;
        for (const auto& f : selection.failed) {
            const std::string who = f.record ? std::to_string(f.record->bytes[kRecordMac + kMacSize - 1]) : f.name;
            failed.push_back(who + " " + f.reason.substr(0, f.reason.find(' ')));
        }
        EXPECT_EQ(failed, c.failed);
    }
}

// Datagrams of several senders interleave; each sender's bytes are cut on
// their own, so neither a split reply nor a stranger's bytes in between
// costs a record.
TEST(DeviceCollector, CutsEachSendersBytesOnTheirOwn)
{
    const DeviceInfoRecord a = BootLoaderRecord("10.77.0.10"), b = BootLoaderRecord("10.77.0.11");
    const Ipv4 fromA = Address("10.77.0.10"), fromB = Address("10.77.0.11"), stranger = Address("10.77.0.99");
    const std::uint8_t junk[10] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    DeviceCollector collector;
    collector.Deliver(fromA, a.bytes, 10);
    collector.Deliver(stranger, junk, sizeof junk);
    collector.Deliver(fromB, b.bytes, 20);
    collector.Deliver(stranger, junk, sizeof junk);
    collector.Deliver(fromA, a.bytes + 10, kDeviceInfoSize - 10);
    collector.Deliver(stranger, junk, sizeof junk);
    collector.Deliver(fromB, b.bytes + 20, kDeviceInfoSize - 20);
    // A second reply of A, whole, changes nothing.
    collector.Deliver(fromA, a.bytes, kDeviceInfoSize);

    const auto found = collector.Devices();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(std::memcmp(found[0].record.bytes, a.bytes, kDeviceInfoSize), 0);
    EXPECT_EQ(found[0].sender, fromA);
    EXPECT_EQ(std::memcmp(found[1].record.bytes, b.bytes, kDeviceInfoSize), 0);
    EXPECT_EQ(found[1].sender, fromB);
    EXPECT_TRUE(collector.HasAnswerFrom(fromB));
    EXPECT_FALSE(collector.HasAnswerFrom(stranger));
}

// Images that differ in every block but not in the block numbers: an echo
// routed to the wrong session would be taken for a wrong echo.
TEST(SharedPortSessions, TwoDevicesAtOnceWithTheSameBlockNumbersNeverHearEachOther)
{
    RequirePrivateNetwork();
    const std::string first = "10.77.0.30", second = "10.77.0.31";
    // Copies of replies, now and late, put more of each device's datagrams on
    // the port while the other's session waits.
    SimulatedDevice sim({"--device", first + ",bootloader", "--device", second + ",bootloader", "--fault",
                         "duplicate-reply:JTW:pct=30", "--fault", "late-duplicate:JTW:pct=30:ms=5"});
    const BlockList firstBlocks = SeededBlocks(60, 1);
    const BlockList secondBlocks = SeededBlocks(60, 2);
    const Bytes firstImage = ImageOf(firstBlocks), secondImage = ImageOf(secondBlocks);

    SharedPort port;
    int error = 0;
    ASSERT_TRUE(port.Open(error)) << error;
    port.Start();
    const std::atomic<bool> abort{false};
    Session a(BootLoaderRecord(first), firstBlocks, port, abort);
    Session b(BootLoaderRecord(second), secondBlocks, port, abort);
    SessionOutcome outcomeA, outcomeB;
    std::thread runA([&] { outcomeA = a.Run(); });
    std::thread runB([&] { outcomeB = b.Run(); });
    runA.join();
    runB.join();
    port.Stop();

    EXPECT_TRUE(outcomeA.ok) << outcomeA.message;
    EXPECT_TRUE(outcomeB.ok) << outcomeB.message;
    EXPECT_TRUE(sim.Image(first) == firstImage) << "the first device's image is not its own";
    EXPECT_TRUE(sim.Image(second) == secondImage) << "the second device's image is not its own";
    EXPECT_GE(sim.Count("fault", {{"name", "late-duplicate"}}), 5u);
    const std::string byFirst = sim.Events("recv", {{"dev", first}, {"kind", "JTW"}}).front().Field("from");
    EXPECT_EQ(byFirst.substr(byFirst.find(':') + 1), std::to_string(kLocalPort)) << "sent from the shared port";
}

// An exception out of the sequence (here from the observer, as a full event
// queue would throw) is that device's failure, judged by where it stopped,
// and never leaves the session.
TEST(SharedPortSessions, AnExceptionInASessionIsThatDevicesFailure)
{
    RequirePrivateNetwork();
    struct Case {
        const char* name;
        std::optional<UpgradePhase> throwAtPhase; // else after the third block
        int blocks;                               // acknowledged by then
        LeftInBootLoader left;
    };
    const Case cases[] = {
        {"among the blocks", std::nullopt, 3, LeftInBootLoader::Yes},
        {"after the restart", UpgradePhase::Identity, 8, LeftInBootLoader::Maybe},
    };
    const std::string address = "10.77.0.33";
    SimulatedDevice sim({"--device", address + ",bootloader"});
    const BlockList blocks = SeededBlocks(8, 3);
    SharedPort port;
    int error = 0;
    ASSERT_TRUE(port.Open(error)) << error;
    port.Start();
    const std::atomic<bool> abort{false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionObserver observer;
        observer.phase = [&](UpgradePhase phase) {
            if (phase == c.throwAtPhase)
                throw std::runtime_error("no room for the event");
        };
        observer.progress = [&](int, int done) {
            if (!c.throwAtPhase && done == c.blocks)
                throw std::runtime_error("no room for the event");
        };
        Session session(BootLoaderRecord(address), blocks, port, abort, observer);
        SessionOutcome outcome;
        EXPECT_NO_THROW(outcome = session.Run());
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.aborted);
        EXPECT_EQ(outcome.message, "stopped by an internal error: no room for the event");
        EXPECT_EQ(outcome.blocks, c.blocks);
        EXPECT_EQ(outcome.leftInBootLoader, c.left);
        EXPECT_FALSE(outcome.after);
    }
    port.Stop();
}

// The system refuses the second worker thread: Start says why, the device
// the first worker has runs to its end, no other starts, and the run ends.
TEST(FleetStart, AThreadRefusedStartsNoFurtherDeviceAndLetsTheRunningOneFinish)
{
    RequirePrivateNetwork();
    const std::vector<std::string> addresses{"10.77.0.35", "10.77.0.36", "10.77.0.37"};
    std::vector<std::string> arguments;
    std::vector<DeviceInfoRecord> devices;
    for (const auto& a : addresses) {
        arguments.insert(arguments.end(), {"--device", a + ",bootloader"});
        devices.push_back(BootLoaderRecord(a));
    }
    SimulatedDevice sim(arguments);
    const BlockList blocks = SeededBlocks(4, 5);
    SharedPort port;
    int error = 0;
    ASSERT_TRUE(port.Open(error)) << error;
    port.Start();

    const std::system_error refused(std::make_error_code(std::errc::resource_unavailable_try_again));
    int calls = 0;
    Fleet fleet(port, blocks, devices, 3, [&](std::function<void()> body) {
        if (++calls > 1)
            throw refused;
        std::thread worker = StartQuietThread(std::move(body));
        // Its device is under way before the next thread is asked for.
        EXPECT_TRUE(sim.WaitForCount("recv", {{"dev", addresses[0]}}, 1));
        return worker;
    });
    const auto reason = fleet.Start();
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, refused.what());
    std::vector<FleetEvent> events;
    while (fleet.TakeEvents(events, std::chrono::milliseconds(100))) {
    }
    port.Stop();

    const auto& outcomes = fleet.Outcomes();
    ASSERT_TRUE(outcomes[0]) << "the running device was dropped";
    EXPECT_TRUE(outcomes[0]->ok) << outcomes[0]->message;
    EXPECT_FALSE(outcomes[1]);
    EXPECT_FALSE(outcomes[2]);
    for (const auto& a : {addresses[1], addresses[2]})
        EXPECT_EQ(sim.Count("recv", {{"dev", a}}), 0u) << a;
}
