// veldup end to end: the real program as a child process, against veldsim
// devices on the device side of a private network, on the real clock. Every
// upgrade waits out the wizard's settle times, so the images stay small.

#include "VeldupHarness.h"

#include "FirmwareLoader.h"
#include "PortMessage.h"
#include "Protocol.h"
#include "RecordWriter.h"
#include "UpgradeSequence.h"

#include "DatagramSocket.h"

#include "DeviceRecords.h"
#include "UdpClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace veldup_test;

namespace {

// veldsim's MAC for a device without mac=: 02:00 and the four address bytes.
std::string MacOf(const std::string& address)
{
    // Builds veldsim's own record for the address and reads its MAC back as text, so the expected
    // MACs follow whatever VeldsimRecord derives instead of being spelled out in each test.
    return MacText(VeldsimRecord(address, 0, 0));
}

// Splits on runs of whitespace, so the table's padding between columns yields no empty words; an
// empty or blank line gives an empty vector.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The summary table's row of a device, split into its columns; the RESULT
// column may hold several words, so SECONDS and RESENT are taken from the end.
struct Row {
    // Every column is kept as text; a default Row has all of them empty, which is what
    // value_or(Row{}) compares against when a device has no row, failing the expectation instead
    // of dereferencing nothing.
    std::string mac, ip, before, after, result, seconds, resent;
};

std::optional<Row> TableRow(const std::string& output, const std::string& address)
{
    for (const auto& line : LinesWith(output, " " + address + " ")) {
        const auto w = Words(line);
        if (w.size() < 7 || w[1] != address || line.find(':') != 2)
            continue;
        // Everything between AFTER and the last two columns is the result: for the nine words of
        // "mac ip 1.3 - skipped: already 1.3 0.1 0" the loop runs for i = 5 and 6, giving
        // "skipped: already 1.3".
        std::string result = w[4];
        for (std::size_t i = 5; i + 2 < w.size(); ++i)
            result += " " + w[i];
        return Row{w[0], w[1], w[2], w[3], result, w[w.size() - 2], w.back()};
    }
    // No line passed the checks, so the device has no row in the summary table.
    return std::nullopt;
}

// Adds up every kind a device hears during an upgrade, leaving out the discovery query JTD; zero
// means it was only ever searched for.
std::size_t UpgradeRequests(const SimulatedDevice& sim, const std::string& address)
{
    return Heard(sim, address, "JTL") + Heard(sim, address, "JTW") + Heard(sim, address, "JTX");
}

// The time of the first request of `kind` the device heard, or of any but
// the discovery's "JTD" when `kind` is empty.
std::optional<double> FirstMs(const SimulatedDevice& sim, const std::string& address, const std::string& kind)
{
    // Takes the first matching "recv" event in the order the simulator logged it and returns its
    // ms field.
    for (const auto& e : sim.Events("recv", {{"dev", address}}))
        if (kind.empty() ? e.Field("kind") != "JTD" : e.Field("kind") == kind)
            return e.ms;
    return std::nullopt;
}

// The threads a process has now.
std::size_t ThreadCount(pid_t pid)
{
    // On Linux each thread of a process has one entry under /proc/<pid>/task. The error_code forms
    // of the iterator never throw: once the process is gone the loop stops and the count so far,
    // possibly zero, is returned.
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

// Each test gets its own FirmwareFolder for the files it makes, on top of the private network that
// PrivateNetworkTest sets up.
class VeldupEndToEnd : public PrivateNetworkTest {
protected:
    FirmwareFolder folder;
};

} // namespace

// Bytes that are no record, from a sender of their own, keep arriving while
// the devices answer in two datagrams each; the devices are listed by MAC.
TEST_F(VeldupEndToEnd, DiscoverListsEveryDeviceByMacAsATableOrAsJson)
{
    SimulatedDevice sim({"--device", "10.77.0.10,mac=02:00:00:00:00:30,version=1.2", "--device",
                         "10.77.0.11,mac=02:00:00:00:00:10,bootloader", "--device",
                         "10.77.0.12,mac=02:00:00:00:00:20,version=2.7,mask=255.255.0.0", "--fault",
                         "split-reply:JTD:at=10"});
    // The foreign sender runs on its own thread until both discovery runs are over; the flag is
    // atomic because the thread reads it while the main thread sets it.
    std::atomic<bool> done{false};
    std::thread foreign([&] {
        UdpClient sender("127.0.0.1");
        while (!done) {
            // Ten bytes of 'x' every 7 ms go to veldup's own port on loopback, so both runs have
            // to skip datagrams that are no record.
            sender.Send("127.0.0.1", kLocalPort, Bytes(10, 'x'));
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    const Outcome table = RunVeldup({"discover"});
    const Outcome json = RunVeldup({"discover", "--json"});
    done = true;
    // Joined before any assertion, so a failing ASSERT cannot leave the thread running past the
    // end of the test.
    foreign.join();

    ASSERT_EQ(table.status, 0) << Describe(table);
    // Rows come sorted by MAC (…10, …20, …30), not by IP or by the order the devices were
    // declared; the device in its boot loader reports firmware 0.0 and mode "boot loader".
    EXPECT_EQ(table.output, "MAC                FIRMWARE  IP          NETMASK        MODE\n"
                            "02:00:00:00:00:10  0.0       10.77.0.11  255.255.255.0  boot loader\n"
                            "02:00:00:00:00:20  2.7       10.77.0.12  255.255.0.0    application\n"
                            "02:00:00:00:00:30  1.2       10.77.0.10  255.255.255.0  application\n");
    ASSERT_EQ(json.status, 0) << Describe(json);
    // The JSON Lines follow the same MAC order as the table, one object per device.
    const auto devices = JsonLines(json.output);
    ASSERT_EQ(devices.size(), 3u) << json.output;
    EXPECT_EQ(devices[0], Json::parse(R"({"mac":"02:00:00:00:00:10","ip":"10.77.0.11","netmask":"255.255.255.0",
                                          "firmware":"0.0","bootloader":true})"));
    EXPECT_EQ(devices[1]["mac"], "02:00:00:00:00:20");
    EXPECT_EQ(devices[1]["netmask"], "255.255.0.0");
    EXPECT_EQ(devices[2]["firmware"], "1.2");
    EXPECT_EQ(devices[2]["bootloader"], false);
    // At least three firings show that the replies really came in two datagrams, rather than the
    // fault never having been hit.
    EXPECT_GE(sim.Count("fault", {{"name", "split-reply"}}), 3u);
}

TEST_F(VeldupEndToEnd, UpgradesSeveralDevicesAtOnceEachImageByteForByte)
{
    // The second argument is the block count, as the dry run's plan reporting 30 blocks for
    // Make(..., 30, ...) shows.
    const Firmware firmware = folder.Make("several", 40, 1);
    const auto inApplication = Addresses(0, 10, 3);
    const std::string inBootLoader = "10.77.0.13";
    SimulatedDevice sim({"--devices", "3", "--first-ip", "10.77.0.10", "--version", "1.4", "--device",
                         inBootLoader + ",bootloader,new-version=4.0"});
    const Outcome out = RunVeldup({"upgrade", firmware.path, "--all", "--yes"});
    ASSERT_EQ(out.status, 0) << Describe(out);

    auto all = inApplication;
    all.push_back(inBootLoader);
    // The starting values are the identities for max and min; a device with no request at all
    // pushes lastStart to 1e12 and one with no JTX pulls firstRestart to 0, so either one makes
    // the overlap check below fail.
    double lastStart = 0, firstRestart = 1e12;
    for (const auto& address : all) {
        SCOPED_TRACE(address);
        ExpectImage(sim, address, firmware);
        const auto row = TableRow(out.output, address);
        ASSERT_TRUE(row) << out.output;
        EXPECT_EQ(row->mac, MacOf(address));
        EXPECT_EQ(row->before, address == inBootLoader ? "0.0" : "1.4");
        EXPECT_EQ(row->after, address == inBootLoader ? "4.0" : "1.5");
        EXPECT_EQ(row->result, "upgraded");
        EXPECT_EQ(row->resent, "0");
        // Piped, the progress comes as a line at each tenth.
        std::vector<std::string> tenths;
        for (const auto& line : LinesWith(out.output, address + ": blocks "))
            tenths.push_back(line.substr(line.find(": blocks ") + 9, line.find('%') - line.find(": blocks ") - 9));
        EXPECT_EQ(tenths, (std::vector<std::string>{"10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}));
        // A device that is already in its boot loader is never asked to enter it; each one in the
        // application is asked exactly once.
        EXPECT_EQ(Heard(sim, address, "JTL"), address == inBootLoader ? 0u : 1u);
        lastStart = std::max(lastStart, FirstMs(sim, address, "").value_or(1e12));
        firstRestart = std::min(firstRestart, FirstMs(sim, address, "JTX").value_or(0));
    }
    // Only when all four had started before any of them restarted were the upgrades actually
    // running side by side.
    EXPECT_LT(lastStart, firstRestart) << "every device had started before the first one restarted";
    EXPECT_EQ(LinesWith(out.output, "4 upgraded, 0 failed").size(), 1u) << out.output;
}

// Each faulty device fails with the wizard's message for its fault, the
// others upgrade, and standard output holds nothing but JSON Lines.
TEST_F(VeldupEndToEnd, AFailingDeviceEndsWithItsMessageWhileTheOthersUpgrade)
{
    // Twelve blocks; the only two devices that succeed must end up holding exactly this image.
    const Firmware firmware = folder.Make("isolation", 12, 2);
    struct Device {
        std::string address;
        std::string named; // as the operator types it
        std::string fault;
        std::string_view message;  // empty: it upgrades
        Json leftInBootLoader;     // null: it may be
        bool inBootLoader = false; // from the start, reporting 0.0
    };
    const Device devices[] = {
        {"10.77.0.20", "02:00:0a:4d:00:14", "ignore:JTL", kNoUpgradeSupportMessage, false},
        {"10.77.0.21", "02-00-0A-4D-00-15", "corrupt-echo:block=0003", kEchoMismatchMessage, true},
        {"10.77.0.22", "10.77.0.22", "restart-in-boot-loader", kRestartedInBootLoaderMessage, true},
        {"10.77.0.23", "02-00-0a-4d-00-17", "", {}, false},
        {"10.77.0.24", "10.77.0.24", "", {}, false},
        {"10.77.0.25", "10.77.0.25", "stay-in-application", kStillInApplicationMessage, false},
        {"10.77.0.26", "10.77.0.26", "ignore:JTD:mode=boot-loader", kBootLoaderSilentMessage, nullptr},
        // Silent after its restart: its boot loader or its new firmware.
        {"10.77.0.27", "02:00:0a:4d:00:1b", "ignore:JTD:mode=application", kRestartSilentMessage, nullptr, true},
    };
    const auto inApplication =
        std::count_if(std::begin(devices), std::end(devices), [](const Device& d) { return !d.inBootLoader; });
    std::vector<std::string> arguments{"--devices", std::to_string(inApplication), "--first-ip", "10.77.0.20"};
    std::vector<std::string> command{"upgrade", firmware.path, "--yes", "--json"};
    for (const auto& d : devices) {
        if (d.inBootLoader)
            arguments.insert(arguments.end(), {"--device", d.address + ",bootloader"});
        // Each fault is limited to its device by ip=, so the devices without one run undisturbed.
        if (!d.fault.empty())
            arguments.insert(arguments.end(), {"--fault", d.fault + ":ip=" + d.address});
        command.insert(command.end(), {"--device", d.named});
    }
    // A name nothing answers to: a failure that never ran.
    const std::string nobody = "02:00:00:00:99:99";
    command.insert(command.end(), {"--device", nobody});
    SimulatedDevice sim(arguments);
    const Outcome out = RunVeldup(command);
    // Status 1 means that some devices failed while the run itself went through.
    ASSERT_EQ(out.status, 1) << Describe(out);

    const auto lines = JsonLines(out.output);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front()["event"], "plan");
    EXPECT_EQ(lines.back()["event"], "summary");
    // .23 and .24 upgrade; the six faulty devices plus the unknown MAC make the seven failures.
    EXPECT_EQ(lines.back()["upgraded"], 2);
    EXPECT_EQ(lines.back()["failed"], 7);
    // Devices known to be stuck in their boot loader and devices whose state could not be told are
    // reported in separate lists.
    EXPECT_EQ(lines.back()["left_in_bootloader"], Json::array({MacOf("10.77.0.21"), MacOf("10.77.0.22")}));
    EXPECT_EQ(lines.back()["maybe_in_bootloader"], Json::array({MacOf("10.77.0.26"), MacOf("10.77.0.27")}));
    for (const auto& d : devices) {
        SCOPED_TRACE(d.address);
        std::vector<Json> done;
        int lastPercent = -1;
        for (const auto& line : lines) {
            // value() with a null default copes with lines that have no "ip", such as the plan and
            // the summary.
            if (line.value("ip", Json()) != d.address)
                continue;
            if (line["event"] == "done")
                done.push_back(line);
            if (line["event"] == "progress") {
                // Percentages must rise strictly for each device, so no percent is ever reported
                // twice.
                EXPECT_GT(line["percent"].get<int>(), lastPercent) << "one progress event a percent at most";
                lastPercent = line["percent"];
            }
        }
        // Exactly one "done" per device, whether it succeeded or failed.
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0]["ran"], true);
        EXPECT_EQ(done[0]["mac"], MacOf(d.address));
        EXPECT_EQ(done[0]["before"], d.inBootLoader ? "0.0" : "1.0");
        EXPECT_EQ(done[0]["ok"], d.message.empty());
        if (d.message.empty()) {
            EXPECT_EQ(done[0]["after"], "1.1");
            EXPECT_EQ(done[0]["blocks"], firmware.blocks);
            EXPECT_FALSE(done[0].contains("message"));
            ExpectImage(sim, d.address, firmware);
        } else {
            EXPECT_EQ(done[0]["message"], d.message);
            EXPECT_TRUE(done[0]["after"].is_null());
            // Compared as Json, so true, false and null (it may be in its boot loader) each have
            // to match exactly.
            EXPECT_EQ(done[0]["left_in_bootloader"], d.leftInBootLoader);
            // The fault log confirms that the failure came from the injected fault and not from
            // something else.
            EXPECT_GE(sim.Count("fault", {{"dev", d.address}}), 1u) << "the fault fired";
        }
        // These counters are numbers in every "done", failed ones included.
        for (const char* key : {"resent", "stale_echoes", "seconds"})
            EXPECT_TRUE(done[0][key].is_number()) << key;
    }
    // The unknown MAC is matched by its "mac" field, since it has no IP to filter on.
    std::vector<Json> missing;
    for (const auto& d : Events(lines, "done"))
        if (d["mac"] == nobody)
            missing.push_back(d);
    ASSERT_EQ(missing.size(), 1u) << out.output;
    EXPECT_EQ(missing[0]["ran"], false);
    EXPECT_EQ(missing[0]["message"], "not found");
    // It was never reached, so no boot loader state is claimed for it.
    EXPECT_FALSE(missing[0].contains("left_in_bootloader")) << "nobody looked";
    // The device whose echo was corrupted holds no image at all.
    EXPECT_FALSE(sim.Image("10.77.0.21")) << "no restart after a wrong echo";
    // A device that ignores JTL is asked exactly kEnterBootLoaderAttempts times before it is given
    // up.
    EXPECT_EQ(Heard(sim, "10.77.0.20", "JTL"), static_cast<std::size_t>(kEnterBootLoaderAttempts));
}

TEST_F(VeldupEndToEnd, DevicesAlreadyAtTheVersionAreSkipped)
{
    const Firmware firmware = folder.Make("unless", 8, 3);
    // .40 and .42 already run 1.3; .41 runs 1.2 and reports 1.3 after its upgrade.
    SimulatedDevice sim({"--device", "10.77.0.40,version=1.3", "--device", "10.77.0.41,version=1.2,new-version=1.3",
                         "--device", "10.77.0.42,version=1.3"});
    // One device is left, so no confirmation is needed.
    const Outcome out = RunVeldup({"upgrade", firmware.path, "--all", "--unless-version", "1.3"});
    // Skipped devices do not count as failures, so the exit status stays 0.
    ASSERT_EQ(out.status, 0) << Describe(out);
    ExpectImage(sim, "10.77.0.41", firmware);
    for (const std::string address : {"10.77.0.40", "10.77.0.42"}) {
        // A skipped device hears nothing beyond the discovery query.
        EXPECT_EQ(UpgradeRequests(sim, address), 0u) << address;
        const auto row = TableRow(out.output, address);
        ASSERT_TRUE(row) << out.output;
        EXPECT_EQ(row->result, "skipped: already 1.3");
    }
    EXPECT_EQ(LinesWith(out.output, "1 upgraded, 0 failed, 2 skipped").size(), 1u) << out.output;
}

// The plan, its estimate, and nothing on the wire but the search's queries.
// The file's name is no UTF-8: JSON carries U+FFFD in place of the byte.
TEST_F(VeldupEndToEnd, ADryRunShowsThePlanAndSendsNoUpgradeRequest)
{
    // The 0xff byte makes the file name invalid UTF-8; Make appends ".jtf", as the expected name
    // below shows.
    const Firmware firmware = folder.Make("dry-\xff", 30, 4);
    const auto addresses = Addresses(0, 100, 3);
    SimulatedDevice sim({"--devices", "2", "--first-ip", "10.77.0.100", "--device", "10.77.0.102,bootloader"});

    const Outcome plain = RunVeldup({"upgrade", firmware.path, "--all", "--dry-run"});
    ASSERT_EQ(plain.status, 0) << Describe(plain);
    // With no --parallel the plan states a limit of 16 at once.
    EXPECT_EQ(LinesWith(plain.output, "Would upgrade 3 devices, at most 16 at once").size(), 1u) << plain.output;
    EXPECT_EQ(LinesWith(plain.output, "30 blocks").size(), 1u);
    EXPECT_EQ(LinesWith(plain.output, "estimate").size(), 1u);

    // With one at a time the total estimate is the sum of the device estimates; with 16 and only
    // three devices all run together and the total is the longest single estimate.
    for (const char* parallel : {"1", "16"}) {
        SCOPED_TRACE(std::string("--parallel ") + parallel);
        const Outcome json =
            RunVeldup({"upgrade", firmware.path, "--all", "--dry-run", "--json", "--parallel", parallel});
        ASSERT_EQ(json.status, 0) << Describe(json);
        const auto lines = JsonLines(json.output);
        ASSERT_EQ(lines.size(), 1u) << "a dry run has a plan and nothing more";
        const Json& plan = lines[0];
        EXPECT_EQ(plan["event"], "plan");
        EXPECT_EQ(plan["dry_run"], true);
        const std::string file = plan["file"];
        EXPECT_EQ(file.substr(file.rfind('/') + 1), "dry-\xEF\xBF\xBD.jtf");
        EXPECT_EQ(plan["blocks"], 30);
        ASSERT_EQ(plan["devices"].size(), 3u);
        double sum = 0, longest = 0;
        for (const auto& d : plan["devices"]) {
            sum += d["estimated_seconds"].get<double>();
            longest = std::max(longest, d["estimated_seconds"].get<double>());
        }
        EXPECT_LT(plan["devices"][2]["estimated_seconds"].get<double>(), longest)
            << "a device in its boot loader has no settle wait to enter it";
        // The 0.01 tolerance allows for rounding in the printed seconds.
        EXPECT_NEAR(plan["estimated_seconds"].get<double>(), std::string(parallel) == "1" ? sum : longest, 0.01);
    }
    // Not one JTL, JTW or JTX across all three runs; on a failure the message prints every request
    // the device heard.
    for (const auto& address : addresses)
        EXPECT_EQ(UpgradeRequests(sim, address), 0u)
            << address << " heard " << ::testing::PrintToString(Requests(sim, address));
}

// Port 1's device hears no broadcast when the search keeps to port 0, as if
// behind a router; named by its address, it is asked directly and upgraded.
TEST_F(VeldupEndToEnd, ADeviceTheBroadcastMissesIsFoundByAUnicastQuery)
{
    const Firmware firmware = folder.Make("unicast", 10, 5);
    const std::string near = "10.77.0.50", far = "10.77.1.50";
    // The second constructor argument picks the netns-run port the simulator sits behind: 0 for
    // near, 1 for far.
    SimulatedDevice nearSim({"--device", near}, 0);
    SimulatedDevice farSim({"--device", far + ",version=2.0"}, 1);

    // Restricting the search to vz0 keeps the broadcast on port 0.
    const Outcome search = RunVeldup({"discover", "--interface", "vz0"});
    ASSERT_EQ(search.status, 0) << Describe(search);
    EXPECT_EQ(LinesWith(search.output, far).size(), 0u) << "the broadcast reached port 1:\n" << search.output;
    EXPECT_EQ(Heard(farSim, far, "JTD"), 0u);

    // Naming far by its IP makes veldup query it directly, even though no broadcast reaches it.
    const Outcome out =
        RunVeldup({"upgrade", firmware.path, "--interface", "vz0", "--device", far, "--device", near, "--yes"});
    ASSERT_EQ(out.status, 0) << Describe(out);
    ExpectImage(farSim, far, firmware);
    ExpectImage(nearSim, near, firmware);
    // value_or(Row{}) turns a missing row into an empty AFTER, so the comparison fails without
    // dereferencing nothing.
    EXPECT_EQ(TableRow(out.output, far).value_or(Row{}).after, "2.1");
}

// More than one target needs a yes: from the terminal, or --yes; with no
// terminal and no --yes nothing is upgraded. One target needs none.
TEST_F(VeldupEndToEnd, MoreThanOneTargetNeedsAConfirmation)
{
    const Firmware firmware = folder.Make("confirm", 10, 6);
    const std::string first = "10.77.0.60", second = "10.77.0.61";
    SimulatedDevice sim({"--devices", "2", "--first-ip", first});
    const std::vector<std::string> both{"upgrade", firmware.path, "--device", first, "--device", second};

    // Piped, with standard input from /dev/null and no --yes, veldup refuses with status 2 and
    // mentions --yes on standard error.
    const Outcome piped = RunVeldup(both);
    EXPECT_EQ(piped.status, 2) << Describe(piped);
    EXPECT_NE(piped.errorOutput.find("--yes"), std::string::npos) << piped.errorOutput;

    // On the terminal every stream goes to one output, so the prompt shows up in output rather
    // than in errorOutput.
    const Outcome refused = RunVeldupOnTerminal(both, "n");
    EXPECT_EQ(refused.status, 2) << Describe(refused);
    EXPECT_NE(refused.output.find("Upgrade 2 devices"), std::string::npos) << refused.output;
    EXPECT_EQ(UpgradeRequests(sim, first) + UpgradeRequests(sim, second), 0u) << "nothing upgraded without a yes";

    const Outcome confirmed = RunVeldupOnTerminal(both, "y");
    ASSERT_EQ(confirmed.status, 0) << Describe(confirmed);
    ExpectImage(sim, first, firmware);
    ExpectImage(sim, second, firmware);
    // On a terminal the running devices' lines are drawn again in place.
    EXPECT_NE(confirmed.output.find("\x1b[2K" + MacOf(first) + " " + first), std::string::npos);
    EXPECT_NE(confirmed.output.find("blk/s"), std::string::npos);
    EXPECT_NE(confirmed.output.find("2 upgraded, 0 failed"), std::string::npos);

    // A single target needs no confirmation, even without --yes or a terminal.
    const Outcome single = RunVeldup({"upgrade", firmware.path, "--device", second});
    EXPECT_EQ(single.status, 0) << Describe(single);
    EXPECT_EQ(single.errorOutput.find("[y/N]"), std::string::npos);
    // The second device restarted once in the confirmed run and once in this one, so two JTX in
    // all.
    EXPECT_EQ(Heard(sim, second, "JTX"), 2u);
}

// Refusals that need no search: each its exit status and its words, and
// nothing sent.
TEST_F(VeldupEndToEnd, UsageErrorsARejectedFileAndAHeldPortExitWithTheirStatus)
{
    const Firmware firmware = folder.Make("good", 2, 7);
    std::string corrupt = firmware.path;
    {
        std::string text;
        std::uint8_t data[64] = {};
        // One record line built from 64 zero bytes.
        AppendRecordLine(text, 1, data);
        // Swapping '0' and '1' always changes the character at offset 140, which the line's own
        // comment calls the check value.
        text[140] = text[140] == '0' ? '1' : '0'; // a wrong check value
        corrupt = folder.Write("corrupt.jtf", text + "\r\n");
    }
    const std::string empty = folder.Write("empty.jtf", "no record lines here\r\n");
    const std::string portText = PortUnavailableMessage(EADDRINUSE);
    // A device is present, so anything sent by any of the cases would show up in its "recv" log.
    SimulatedDevice sim({"--device", "10.77.0.65"});

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string said; // on standard error, or on standard output for help
        bool holdPort = false;
    };
    // The statuses used: 2 for usage errors, 3 for a file that is rejected, 5 for a port that is
    // held, 0 for help and version.
    const Case cases[] = {
        {"no command", {}, 2, "A subcommand is required"},
        {"unknown command", {"rescue"}, 2, "rescue"},
        {"no target", {"upgrade", firmware.path}, 2, "--all"},
        {"--device and --all", {"upgrade", firmware.path, "--all", "--device", "10.77.0.65"}, 2, "--all"},
        {"a device name that is none", {"upgrade", firmware.path, "--device", "02:00:0a:4d:00"}, 2, "02:00:0a:4d:00"},
        {"a broadcast address", {"upgrade", firmware.path, "--device", "255.255.255.255"}, 2, "255.255.255.255"},
        {"no parallel", {"upgrade", firmware.path, "--all", "--parallel", "0"}, 2, "--parallel"},
        {"a version without its dot", {"upgrade", firmware.path, "--all", "--unless-version", "13"}, 2, "13"},
        {"an unknown option", {"discover", "--fast"}, 2, "--fast"},
        {"no such network port", {"discover", "--interface", "nosuch7"}, 2, "nosuch7"},
        {"no such file", {"upgrade", "/nonexistent/fw.jtf", "--all"}, 3, LoadErrorMessage(LoadError::CannotOpen)},
        {"a wrong check value", {"upgrade", corrupt, "--all"}, 3, LoadErrorMessage(LoadError::Corrupted)},
        {"no record lines", {"upgrade", empty, "--all"}, 3, LoadErrorMessage(LoadError::Invalid)},
        {"port held, discover", {"discover"}, 5, portText, true},
        {"port held, upgrade", {"upgrade", firmware.path, "--all"}, 5, portText, true},
        {"help", {"--help"}, 0, "Usage: veldup"},
        {"a command's help", {"upgrade", "--help"}, 0, "--unless-version"},
        {"version", {"--version"}, 0, "veldup 1.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new holder for each case; it binds the port only when holdPort is set and releases it
        // when the iteration ends, so later cases find the port free.
        DatagramSocket holder;
        if (c.holdPort) {
            ASSERT_TRUE(holder.Socket() && holder.Bind(kLocalPort));
        }
        // Ten seconds, since none of these cases should get as far as a search or an upgrade.
        const Outcome out = RunVeldup(c.arguments, std::chrono::seconds(10));
        EXPECT_EQ(out.status, c.status) << Describe(out);
        // Help and version print on standard output; every refusal prints on standard error.
        const std::string& said = c.status == 0 ? out.output : out.errorOutput;
        EXPECT_NE(said.find(c.said), std::string::npos) << Describe(out);
        if (c.status != 0) {
            EXPECT_EQ(out.output, "") << "nothing on standard output";
        }
    }
    // The simulator heard nothing from any of the eighteen cases.
    EXPECT_EQ(sim.Count("recv"), 0u) << "none of them sent anything";
}

TEST_F(VeldupEndToEnd, TargetsThatDoNotAnswer)
{
    const Firmware firmware = folder.Make("missing", 6, 8);
    // No simulator exists yet, so the search finds nothing: status 4 and nothing printed.
    const Outcome nobody = RunVeldup({"discover"});
    EXPECT_EQ(nobody.status, 4) << Describe(nobody);
    EXPECT_EQ(nobody.output, "");

    const std::string present = "10.77.0.70";
    SimulatedDevice sim({"--device", present});
    // The only named target does not answer, so nothing at all is upgraded and the present device
    // hears no upgrade request.
    const Outcome none = RunVeldup({"upgrade", firmware.path, "--device", "10.77.0.99", "--json"});
    EXPECT_EQ(none.status, 4) << Describe(none);
    EXPECT_EQ(UpgradeRequests(sim, present), 0u);

    // The one found is upgraded; the one not found counts as failed.
    const Outcome some =
        RunVeldup({"upgrade", firmware.path, "--device", present, "--device", "02:00:00:00:99:99", "--yes"});
    // One upgraded and one not found gives status 1, the same as a failure.
    EXPECT_EQ(some.status, 1) << Describe(some);
    ExpectImage(sim, present, firmware);
    EXPECT_EQ(LinesWith(some.output, "02:00:00:00:99:99").size(), 3u) << "in the plan, as it ended, in the table";
    // Two spaces and a dash after the MAC: the device's row, whose IP column has no value.
    const auto missing = LinesWith(some.output, "02:00:00:00:99:99  -");
    ASSERT_EQ(missing.size(), 1u) << some.output;
    EXPECT_NE(missing[0].find("not found"), std::string::npos);
    const auto columns = Words(missing[0]);
    // The last two columns, SECONDS and RESENT, both hold "-".
    EXPECT_EQ(columns[columns.size() - 2] + " " + columns.back(), "- -") << "no time and no count: it never ran";
    EXPECT_EQ(LinesWith(some.output, "(after ").size(), 0u) << some.output;
}

TEST_F(VeldupEndToEnd, TheFirstCtrlCStartsNoMoreDevicesAndLetsTheRunningOneFinish)
{
    // Twenty blocks, enough for the signal to arrive while the first device is still busy.
    const Firmware firmware = folder.Make("first-ctrl-c", 20, 9);
    const auto addresses = Addresses(0, 80, 3);
    SimulatedDevice sim({"--devices", "3", "--first-ip", addresses[0]});
    // With --parallel 1 the second and third devices wait for the first, so the signal finds them
    // not yet started.
    Veldup veldup({"upgrade", firmware.path, "--all", "--yes", "--parallel", "1"});
    // Waits until the first device has reported its boot loader step, so it is mid-upgrade when
    // SIGINT arrives.
    ASSERT_TRUE(veldup.WaitForLines({addresses[0] + ": boot loader"}));
    veldup.Signal(SIGINT);
    const Outcome out = veldup.Wait();

    // 130 is 128 plus SIGINT's number 2.
    EXPECT_EQ(out.status, 130) << Describe(out);
    EXPECT_NE(out.errorOutput.find("no new device starts"), std::string::npos) << out.errorOutput;
    ExpectImage(sim, addresses[0], firmware);
    EXPECT_EQ(TableRow(out.output, addresses[0]).value_or(Row{}).result, "upgraded");
    // The devices that were waiting never hear an upgrade request and appear as "not started
    // (interrupted)".
    for (const auto& address : {addresses[1], addresses[2]}) {
        EXPECT_EQ(UpgradeRequests(sim, address), 0u) << address;
        EXPECT_EQ(TableRow(out.output, address).value_or(Row{}).result, "not started (interrupted)") << out.output;
    }
}

// The workers themselves heed the first Ctrl-C, not only the main thread:
// here that one is held in a write to a pipe nobody reads until the first
// device has ended, and the second device must still never start.
TEST_F(VeldupEndToEnd, TheFirstCtrlCStartsNoMoreDevicesWhileTheMainThreadCannotLook)
{
    const Firmware firmware = folder.Make("held-output", 10, 12);
    const auto addresses = Addresses(0, 150, 2);
    SimulatedDevice sim({"--devices", "2", "--first-ip", addresses[0]});
    TempFolder scratch("veldup-pipe");
    const std::string pipe = (scratch.Path() / "stdout").string();
    // A FIFO instead of a file, so the test decides when veldup's output is read.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    // The read end is opened first, non-blocking, so opening the FIFO for writing later finds a
    // reader; reads then return at once when it is empty.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    ChildOptions options;
    options.outputPath = pipe;
    options.errorPath = (scratch.Path() / "stderr").string();
    ChildProcess veldup({VZ_VELDUP_PATH, "upgrade", firmware.path, "--all", "--yes", "--parallel", "1", "--json"},
                        options);
    std::string output;
    // Drains whatever is waiting: read gives -1 when the FIFO is empty and 0 once no writer is
    // left, and either ends the loop.
    const auto take = [&] {
        char buffer[4096];
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(n));
    };
    // A line with "phase" means the first device has started its upgrade; the thread count taken
    // then includes the running worker.
    ASSERT_TRUE(veldup.WaitFor(
        [&] {
            take();
            return output.find("\"phase\"") != std::string::npos;
        },
        60s));
    const std::size_t threads = ThreadCount(veldup.Pid());

    // Fill what room the pipe has left: its next line waits for a reader.
    {
        // A second writer whose only job is to fill the FIFO.
        const int filler = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(filler, 0) << std::strerror(errno);
        const std::string lines(4096, '\n');
        // Writes 4096 bytes at a time until the FIFO refuses, then single bytes until not even one
        // more fits, so veldup's next write has to block.
        for (std::size_t size : {lines.size(), std::size_t{1}})
            while (write(filler, lines.data(), size) > 0) {
            }
        // Closing the filler's end leaves the FIFO full, because the reader is still open.
        close(filler);
    }
    // Its blocks and restart were posted since, so the main thread is in
    // that write when the signal comes, and stays there.
    ASSERT_TRUE(sim.WaitForCount("recv", {{"dev", addresses[0]}, {"kind", "JTX"}}, 1, 60s));
    veldup.Signal(SIGINT);
    // Either the worker ends after the first device, or it starts the second.
    ASSERT_TRUE(veldup.WaitFor(
        [&] { return ThreadCount(veldup.Pid()) < threads || UpgradeRequests(sim, addresses[1]) > 0; }, 60s));
    EXPECT_EQ(UpgradeRequests(sim, addresses[1]), 0u) << "a device started after the first Ctrl-C";

    // The predicate never holds, so this only keeps draining the FIFO, letting the held write and
    // the final output through, until WaitFor gives up; its result is ignored.
    veldup.WaitFor(
        [&] {
            take();
            return false;
        },
        60s);
    const auto status = veldup.Wait(10s);
    // A last drain after the exit collects whatever is still in the FIFO.
    take();
    close(reader);
    EXPECT_EQ(status, 130);
    ExpectImage(sim, addresses[0], firmware);
    // Only lines with "{" are kept, because the filler's bare newlines ended up in the same stream
    // and are not JSON.
    std::string lines;
    for (const auto& line : LinesWith(output, "{"))
        lines += line + '\n';
    const auto summary = Events(JsonLines(lines), "summary");
    ASSERT_EQ(summary.size(), 1u) << output;
    EXPECT_EQ(summary[0]["upgraded"], 1);
    // The first device is upgraded and the second is counted as not started.
    EXPECT_EQ(summary[0]["not_started"], 1);
}

TEST_F(VeldupEndToEnd, TheSecondCtrlCStopsTheRunningAndNamesThoseLeftInTheirBootLoader)
{
    // Long enough that both are still sending blocks when it comes.
    const Firmware firmware = folder.Make("second-ctrl-c", 600, 10);
    const std::string application = "10.77.0.90", bootLoader = "10.77.0.91";
    // One device in the application and one already in its boot loader, both made to upload the
    // large image.
    SimulatedDevice sim({"--device", application, "--device", bootLoader + ",bootloader"});
    Veldup veldup({"upgrade", firmware.path, "--all", "--yes", "--json"});
    // Both have to report progress before the signal, so both are sending blocks when it comes.
    ASSERT_TRUE(veldup.WaitForLines({"\"progress\"", application}));
    ASSERT_TRUE(veldup.WaitForLines({"\"progress\"", bootLoader}));
    veldup.Signal(SIGINT);
    // Two signals sent at once would be taken as one.
    ASSERT_TRUE(veldup.WaitForErrorOutput("Ctrl-C again stops them"));
    // The second SIGINT is sent only after veldup has reported the first one on standard error.
    veldup.Signal(SIGINT);
    const Outcome out = veldup.Wait();

    EXPECT_EQ(out.status, 130) << Describe(out);
    const auto lines = JsonLines(out.output);
    const auto done = Events(lines, "done");
    ASSERT_EQ(done.size(), 2u) << out.output;
    // Both are stopped mid-upload, and both, the one that began in the application included, are
    // left in the boot loader.
    for (const auto& d : done) {
        SCOPED_TRACE(d.dump());
        EXPECT_EQ(d["ok"], false);
        EXPECT_EQ(d["message"], "aborted (Ctrl-C)");
        EXPECT_EQ(d["left_in_bootloader"], true);
        // Fewer blocks than the file holds, so the stop came during the upload.
        EXPECT_LT(d["blocks"].get<int>(), firmware.blocks);
    }
    const auto summary = Events(lines, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["interrupted"], true);
    EXPECT_EQ(summary[0]["left_in_bootloader"], Json::array({MacOf(application), MacOf(bootLoader)}));
    for (const auto& address : {application, bootLoader}) {
        // Neither device was told to restart, and neither received every block.
        EXPECT_EQ(Heard(sim, address, "JTX"), 0u) << address;
        EXPECT_LT(Heard(sim, address, "JTW"), static_cast<std::size_t>(firmware.blocks)) << address;
    }
}

// The wizard's lossy link (a lost JTA for JTX left out: the device has
// restarted by then and a JTX sent again goes unanswered), at ten devices.
TEST_F(VeldupEndToEnd, TenPercentLossEachWayOverTenDevicesLeavesEveryImageIntact)
{
    const Firmware firmware = folder.Make("lossy", 30, 11);
    const auto addresses = Addresses(0, 110, 10);
    // A fixed seed makes the simulator's random drops and duplicates the same on every run.
    std::vector<std::string> arguments{"--devices", "10", "--first-ip", addresses[0], "--seed", "5"};
    for (const char* fault : {"drop-request:all:pct=10", "drop-reply:JTL:pct=10", "drop-reply:JTD:pct=10",
                              "drop-reply:JTW:pct=10", "duplicate-reply:all:pct=10"})
        arguments.insert(arguments.end(), {"--fault", fault});
    SimulatedDevice sim(arguments);
    const Outcome out = RunVeldup({"upgrade", firmware.path, "--all", "--yes", "--json"});
    ASSERT_EQ(out.status, 0) << Describe(out);

    int resent = 0, stale = 0;
    for (const auto& d : Events(JsonLines(out.output), "done")) {
        resent += d["resent"].get<int>();
        stale += d["stale_echoes"].get<int>();
    }
    for (const auto& address : addresses)
        ExpectImage(sim, address, firmware);
    // At least ten firings of each fault, so a clean run cannot be put down to the faults rarely
    // happening.
    for (const char* name : {"drop-request", "drop-reply", "duplicate-reply"})
        EXPECT_GE(sim.Count("fault", {{"name", name}}), 10u) << name << " fired too seldom to tell";
    // Lost requests must have been resent, or the faults never touched the upload.
    EXPECT_GT(resent, 0) << "lost requests were sent again";
    // Printed for information only; the stale echo count is not checked.
    std::printf("resent %d, stale echoes dropped %d\n", resent, stale);
}
