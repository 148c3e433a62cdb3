// The parts of veldup that share the port, in this process: the search's
// per-sender cutting, and two sessions at once.

#include "VeldupHarness.h"

#include "DeviceSearch.h"
#include "Session.h"
#include "SharedPort.h"

#include "Protocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

using namespace veldup_test;

namespace {

Ipv4 Address(const std::string& text)
{
    in_addr parsed{};
    inet_pton(AF_INET, text.c_str(), &parsed);
    return ntohl(parsed.s_addr);
}

// The record a veldsim device in its boot loader answers with.
DeviceInfoRecord BootLoaderRecord(const std::string& address)
{
    DeviceInfoRecord record{};
    std::memcpy(record.bytes, kDeviceInfoMagic.data(), kMagicSize);
    in_addr parsed{};
    inet_pton(AF_INET, address.c_str(), &parsed);
    std::memcpy(record.bytes + kRecordAddress, &parsed.s_addr, kAddressSize);
    const std::uint8_t mask[] = {255, 255, 255, 0};
    std::memcpy(record.bytes + kRecordNetmask, mask, kAddressSize);
    const std::uint8_t mac[] = {0x02, 0x00};
    std::memcpy(record.bytes + kRecordMac, mac, 2);
    std::memcpy(record.bytes + kRecordMac + 2, &parsed.s_addr, kAddressSize);
    return record;
}

// Blocks 0 to count - 1 with data drawn from `seed`, and the image they make.
BlockList MakeBlocks(int count, std::uint32_t seed, Bytes& image)
{
    std::mt19937 random(seed);
    BlockList blocks;
    for (int i = 0; i < count; ++i) {
        auto block = std::make_unique<FirmwareBlock>();
        block->bytes[0] = static_cast<std::uint8_t>(i >> 8);
        block->bytes[1] = static_cast<std::uint8_t>(i);
        for (int k = 0; k < kFirmwareBlockDataSize; ++k)
            block->bytes[kFirmwareBlockData + k] = static_cast<std::uint8_t>(random());
        image.insert(image.end(), block->bytes, block->bytes + kFirmwareBlockNumberSize + kFirmwareBlockDataSize);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

} // namespace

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
    Bytes firstImage, secondImage;
    const BlockList firstBlocks = MakeBlocks(60, 1, firstImage);
    const BlockList secondBlocks = MakeBlocks(60, 2, secondImage);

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
