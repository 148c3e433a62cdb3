// The exchange rules of the upgrade against a device played in memory on a
// fake clock: attempts, time-outs, flushes, late echoes, settle waits and the
// outcome the operator reads. Milliseconds of real time, no network.

#include "UpgradeSequence.h"
#include "WaitPrimitives.h"

#include "DeviceRecords.h"
#include "FakeClock.h"
#include "FirmwareFiles.h"
#include "NamedRows.h"
#include "RequestLog.h"
#include "ScriptedDevice.h"
#include "Sequences.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Act = ScriptedDevice::Act;
using Fault = ScriptedDevice::Fault;

const Ipv4Bytes kAddress{10, 9, 0, 7};
const std::string kAddressText = "10.9.0.7";

class RecordingHost : public UpgradeHost {
public:
    RecordingHost(const DeviceInfoRecord& device, int blockCount)
        : device_(device), blocks_(SeededBlocks(blockCount, 7))
    {
    }

    const DeviceInfoRecord& UpgradeDevice() const override { return device_; }
    const BlockList& UpgradeBlocks() const override { return blocks_; }
    std::uint32_t& WaitStartTick() override { return startTick_; }
    void ShowUpgradeProgress(int percent) override { progress.push_back(percent); }
    void ShowUpgradeError(std::string_view text) override { errors.emplace_back(text); }
    void StoreUpgradedDevice(const DeviceInfoRecord& record) override { upgraded = record; }
    void OnUpgradePhase(UpgradePhase phase) override { phases.push_back(phase); }
    void OnRequestResent() override { ++resent; }
    void OnStaleEcho() override { ++staleEchoes; }
    void OnBootLoaderAcknowledged() override { ++bootLoaderAcknowledged; }

    // The image the device must hold.
    ScriptedDevice::Bytes Image() const { return ImageOf(blocks_); }

    std::vector<int> progress;
    std::vector<std::string> errors;
    std::optional<DeviceInfoRecord> upgraded;
    std::vector<UpgradePhase> phases;
    int resent = 0;
    int staleEchoes = 0;
    int bootLoaderAcknowledged = 0;

private:
    DeviceInfoRecord device_;
    BlockList blocks_;
    std::uint32_t startTick_ = 0;
};

// A device at 1.2 that runs 2.0 after the restart, and four blocks.
struct Bench {
    explicit Bench(std::uint8_t major = 1, std::uint8_t minor = 2, int blocks = 4)
        : record(MakeDeviceRecord(major, minor, kAddress, {2, 0, 10, 9, 0, 7})), device(clock, record, 2, 0),
          host(record, blocks)
    {
    }

    bool Run() { return RunUpgradePhases(host, device); }

    // Clock ms between the last two tries of the last request.
    std::uint32_t LastInterval() const
    {
        const auto& r = device.Requests();
        return r.size() < 2 ? 0 : r[r.size() - 1].atMs - r[r.size() - 2].atMs;
    }

    FakeClock clock{5'000};
    DeviceInfoRecord record;
    ScriptedDevice device;
    RecordingHost host;
};

} // namespace

TEST(ExchangeRules, AnAnsweringDeviceIsUpgradedInOrderWithItsSettleWaits)
{
    Bench bench;
    ASSERT_TRUE(bench.Run());
    EXPECT_TRUE(bench.host.errors.empty());
    EXPECT_EQ(bench.device.RequestTexts(), Concat({{"JTL", "JTD"}, BlockRequests(0, 4), {"JTX", "JTD"}}));
    EXPECT_EQ(bench.device.Image(), bench.host.Image());
    EXPECT_EQ(bench.host.progress, (std::vector<int>{25, 50, 75, 100}));
    ASSERT_TRUE(bench.host.upgraded);
    EXPECT_EQ(VersionText(*bench.host.upgraded), "2.0");
    EXPECT_EQ(bench.host.phases, (std::vector<UpgradePhase>{UpgradePhase::BootLoader, UpgradePhase::Blocks,
                                                            UpgradePhase::Restart, UpgradePhase::Identity}));
    EXPECT_EQ(bench.host.resent, 0);
    EXPECT_EQ(bench.host.bootLoaderAcknowledged, 1);
    EXPECT_EQ(bench.device.Addresses(), std::vector<std::string>{kAddressText});

    // The settle waits: from the answer to JTL or JTX to the next query,
    // in 10 ms sleeps, and no other kind of sleep anywhere.
    const auto& r = bench.device.Requests();
    EXPECT_EQ(r[1].atMs - r[0].atMs, kBootLoaderSettleMs);
    EXPECT_EQ(r[7].atMs - r[6].atMs, kRebootSettleMs);
    for (std::uint32_t ms : bench.clock.sleeps)
        ASSERT_EQ(ms, kPollIntervalMs);
}

TEST(ExchangeRules, ADeviceAlreadyInItsBootLoaderGetsNoJtlAndNoSettle)
{
    Bench bench(0, 0);
    // Whatever waited in the ring is gone before the first block.
    bench.device.Inject({'J', 'T', 'A', 1, 2, 3});
    ASSERT_TRUE(bench.Run());
    EXPECT_EQ(bench.device.Requests().front().text, "JTW:0000");
    EXPECT_EQ(bench.device.Requests().front().atMs, 5'000u) << "no settle before the first block";
    EXPECT_EQ(bench.host.phases.front(), UpgradePhase::Blocks);
    EXPECT_EQ(bench.host.bootLoaderAcknowledged, 0);
}

namespace {

// A fault that ends the upgrade: the message the operator reads, what the
// device heard, and how often and how far apart it heard the last request.
struct Failure {
    std::string name;
    Fault fault;
    std::string_view message;
    std::vector<std::string> heard; // repeats folded
    int tries;                      // of the last request; every earlier one was heard once
    int timeoutMs;                  // waited after each try; 0: the answer ended it at once
};

void PrintTo(const Failure& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<Failure> Failures()
{
    const auto upToBlock2 = Concat({"JTL", "JTD"}, BlockRequests(0, 3));
    const auto allBlocks = Concat({"JTL", "JTD"}, BlockRequests(0, 4));
    return {
        // Each exchange gives up after its attempts, one time-out apart.
        {"jtl_unanswered",
         {.kind = "JTL"},
         kNoUpgradeSupportMessage,
         {"JTL"},
         kEnterBootLoaderAttempts,
         kEnterBootLoaderTimeoutMs},
        {"boot_loader_silent",
         {.kind = "JTD"},
         kBootLoaderSilentMessage,
         {"JTL", "JTD"},
         kBootLoaderQueryAttempts,
         kBootLoaderQueryTimeoutMs},
        {"block_2_unanswered",
         {.kind = "JTW", .block = 2},
         kBlockUnansweredMessage,
         upToBlock2,
         kBlockAttempts,
         kBlockTimeoutMs},
        {"block_2_echoes_lost",
         {.kind = "JTW", .act = Act::DropReply, .block = 2},
         kBlockUnansweredMessage,
         upToBlock2,
         kBlockAttempts,
         kBlockTimeoutMs},
        {"bare_jta_for_block_2",
         {.kind = "JTW", .act = Act::BareAck, .block = 2},
         kBlockUnansweredMessage,
         upToBlock2,
         kBlockAttempts,
         kBlockTimeoutMs},
        {"jtx_unanswered",
         {.kind = "JTX"},
         kRebootUnansweredMessage,
         Concat(allBlocks, {"JTX"}),
         kRebootAttempts,
         kRebootTimeoutMs},
        {"silent_after_the_restart",
         {.kind = "JTD", .first = 2},
         kRestartSilentMessage,
         Concat(allBlocks, {"JTX", "JTD"}),
         kIdentityAttempts,
         kIdentityTimeoutMs},
        // Answers that end an exchange at once, without a second try.
        {"still_in_its_application_after_jtl",
         {.kind = "JTL", .act = Act::StayInApplication},
         kStillInApplicationMessage,
         {"JTL", "JTD"},
         1,
         0},
        {"echo_of_block_2_with_wrong_data",
         {.kind = "JTW", .act = Act::CorruptEcho, .block = 2},
         kEchoMismatchMessage,
         upToBlock2,
         1,
         0},
        {"echo_of_block_2_with_a_wrong_number",
         {.kind = "JTW", .act = Act::CorruptEcho, .block = 2, .byte = 4},
         kEchoMismatchMessage,
         upToBlock2,
         1,
         0},
        {"back_in_its_boot_loader_after_the_restart",
         {.kind = "JTX", .act = Act::RestartInBootLoader},
         kRestartedInBootLoaderMessage,
         Concat(allBlocks, {"JTX", "JTD"}),
         1,
         0},
    };
}

class ExchangeFailure : public ::testing::TestWithParam<Failure> {};

} // namespace

// The upgrade ends with the message of the exchange that failed, and nothing
// is sent after it.
TEST_P(ExchangeFailure, EndsWithItsMessage)
{
    const Failure& row = GetParam();
    Bench bench;
    bench.device.Add(row.fault);
    EXPECT_FALSE(bench.Run());
    EXPECT_EQ(bench.host.errors, std::vector<std::string>{std::string(row.message)});
    std::vector<Repeat> runs;
    for (const auto& request : row.heard)
        runs.push_back({request, 1});
    runs.back().times = row.tries;
    EXPECT_EQ(Runs(bench.device.RequestTexts()), runs);
    EXPECT_EQ(bench.host.resent, row.tries - 1);
    EXPECT_EQ(bench.host.bootLoaderAcknowledged, row.message == kNoUpgradeSupportMessage ? 0 : 1)
        << "once the JTL is answered, and only then";
    if (row.tries > 1) {
        EXPECT_EQ(bench.LastInterval(), static_cast<std::uint32_t>(row.timeoutMs));
    }
    EXPECT_EQ(bench.clock.now - bench.device.Requests().back().atMs, static_cast<std::uint32_t>(row.timeoutMs))
        << "the last try waits its whole time-out, or not at all after a wrong answer";
    EXPECT_FALSE(bench.host.upgraded) << "no upgraded identity after a failure";
}

INSTANTIATE_TEST_SUITE_P(ExchangeRules, ExchangeFailure, ::testing::ValuesIn(Failures()), RowName<Failure>);

// A reply with the wrong magic costs one attempt at once and empties the
// ring, so a second copy behind it cannot cost another. (Not for JTX: a
// device that garbled its answer has restarted already and ignores a second.)
TEST(ExchangeRules, AWrongMagicEmptiesTheRingAndTheRequestGoesAgainAtOnce)
{
    const Fault rows[] = {
        {.kind = "JTL", .act = Act::WrongMagicTwice, .last = 1},
        {.kind = "JTD", .act = Act::WrongMagicTwice, .last = 1},
        {.kind = "JTW", .act = Act::WrongMagicTwice, .last = 1, .block = 2},
        {.kind = "JTD", .act = Act::WrongMagicTwice, .first = 2, .last = 2},
    };
    // A device that answers every first try: each flush beyond its count
    // comes from the wrong magic.
    int plainFlushes = 0;
    std::size_t plainRequests = 0;
    std::uint32_t plainEnd = 0;
    {
        Bench plain;
        ASSERT_TRUE(plain.Run());
        plainFlushes = plain.device.Flushes();
        plainRequests = plain.device.Requests().size();
        plainEnd = plain.clock.now;
    }
    for (const Fault& fault : rows) {
        SCOPED_TRACE(fault.kind + (fault.block ? " of block 2" : "") + " #" + std::to_string(fault.first));
        Bench bench;
        bench.device.Add(fault);
        ASSERT_TRUE(bench.Run());
        EXPECT_EQ(bench.device.Image(), bench.host.Image());
        EXPECT_EQ(bench.host.resent, 1);
        EXPECT_EQ(bench.device.Flushes(), plainFlushes + 1);
        EXPECT_EQ(bench.device.Requests().size(), plainRequests + 1);
        EXPECT_EQ(bench.clock.now, plainEnd) << "no time-out was waited";
    }
}

// A time-out empties nothing: what came late stays and is read next.
TEST(ExchangeRules, ATimeOutKeepsWhatCameLate)
{
    // JTL's answer comes after its time-out and answers the second try; the
    // second answer waits in the ring until the flush after the settle.
    Bench late;
    late.device.Add({.kind = "JTL", .act = Act::Late, .last = 1, .ms = kEnterBootLoaderTimeoutMs + 100});
    ASSERT_TRUE(late.Run());
    EXPECT_EQ(late.device.Requests()[1].text, "JTL");
    EXPECT_EQ(late.device.Requests()[2].text, "JTD");
    EXPECT_EQ(late.device.Requests()[2].atMs - late.device.Requests()[1].atMs, kBootLoaderSettleMs)
        << "the second try was answered at once: the late bytes were not flushed";

    // Three bare bytes stay ahead of the next echo, which no longer lines up.
    Bench bare;
    bare.device.Add({.kind = "JTW", .act = Act::BareAck, .last = 1, .block = 2});
    EXPECT_FALSE(bare.Run());
    EXPECT_EQ(bare.host.errors, std::vector<std::string>{std::string(kEchoMismatchMessage)});
    EXPECT_EQ(bare.device.TriesOfLast(), 2);
}

// A late copy of an earlier echo answers nothing: not the block in flight,
// not the reboot. The wait goes on for the real answer.
TEST(ExchangeRules, ALateCopyOfAnEarlierEchoIsNoAnswer)
{
    // Block 1's echo is copied 500 ms later, while block 2's own echo takes
    // 800 ms: the copy arrives first and is dropped.
    Bench blocks;
    blocks.device.Add({.kind = "JTW", .act = Act::LateCopy, .last = 1, .block = 1, .ms = 500});
    blocks.device.Add({.kind = "JTW", .act = Act::Late, .last = 1, .block = 2, .ms = 800});
    ASSERT_TRUE(blocks.Run());
    EXPECT_EQ(blocks.host.staleEchoes, 1);
    EXPECT_EQ(blocks.host.resent, 0) << "block 2 was not sent again";
    EXPECT_EQ(blocks.device.Image(), blocks.host.Image());

    // The last block's echo is copied while the first JTX is lost: taking
    // the copy's "JTA" for the reboot's would skip the restart.
    Bench reboot;
    reboot.device.Add({.kind = "JTW", .act = Act::LateCopy, .last = 1, .block = 3, .ms = 300});
    reboot.device.Add({.kind = "JTX", .last = 1});
    ASSERT_TRUE(reboot.Run());
    EXPECT_EQ(reboot.host.staleEchoes, 1);
    EXPECT_EQ(reboot.device.TriesOfLast(), 1);
    EXPECT_EQ(Exchanges(reboot.device.RequestTexts()).back(), "JTD");
    const auto& r = reboot.device.Requests();
    EXPECT_EQ(r[r.size() - 2].text, "JTX");
    EXPECT_EQ(r[r.size() - 3].text, "JTX") << "JTX went twice";
    ASSERT_TRUE(reboot.host.upgraded);
    EXPECT_EQ(VersionText(*reboot.host.upgraded), "2.0");

    // An echo of a block never sent is no late copy: it ends the upgrade.
    Bench unknown;
    unknown.device.Add({.kind = "JTW", .act = Act::CorruptEcho, .last = 1, .block = 1, .byte = 4});
    EXPECT_FALSE(unknown.Run());
    EXPECT_EQ(unknown.host.staleEchoes, 0);
    EXPECT_EQ(unknown.host.errors, std::vector<std::string>{std::string(kEchoMismatchMessage)});
}

// The link goes dead at each request of a short upgrade in turn: the message
// names the exchange that ran out, and nothing follows it.
TEST(ExchangeRules, ALinkThatDiesAtAnyRequestEndsWithThatExchangesMessage)
{
    Bench plain(1, 2, 2);
    ASSERT_TRUE(plain.Run());
    const auto heard = plain.device.RequestTexts(); // JTL JTD W0 W1 JTX JTD
    const std::string_view messages[] = {kNoUpgradeSupportMessage, kBootLoaderSilentMessage, kBlockUnansweredMessage,
                                         kBlockUnansweredMessage,  kRebootUnansweredMessage, kRestartSilentMessage};
    ASSERT_EQ(heard.size(), std::size(messages));
    for (std::size_t k = 0; k < heard.size(); ++k) {
        SCOPED_TRACE("silent from " + heard[k]);
        Bench bench(1, 2, 2);
        bench.device.SilentFrom(static_cast<int>(k) + 1);
        EXPECT_FALSE(bench.Run());
        EXPECT_EQ(bench.host.errors, std::vector<std::string>{std::string(messages[k])});
        EXPECT_EQ(Exchanges(bench.device.RequestTexts()).back(), heard[k]);
    }
}
