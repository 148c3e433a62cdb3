// End-to-end tests of veldsim, the simulated device: a plain UDP client on
// the host side of the private network talks to devices on the device side.

#include "DeviceInfoRecord.h"
#include "Protocol.h"

#include "DeviceRecords.h"
#include "Sequences.h"
#include "SimulatedDevice.h"
#include "UdpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Mode-change delays appended by the tests that move a device between its application and its boot
// loader.
const std::vector<std::string> kShortDelays{"--bootloader-delay", "50", "--restart-delay", "50"};

const Bytes kJtd = BytesOf("JTD"), kJtl = BytesOf("JTL"), kJtx = BytesOf("JTX"), kJta = BytesOf("JTA");

// The block number goes out big-endian, so 0x0103 is sent as 01 03. Data byte i is fill + 7i
// modulo 256: fill 4 gives 04, 0B, 12, and so on. A different fill therefore gives different data.
Bytes Block(std::uint16_t number, std::uint8_t fill)
{
    std::uint8_t numberBytes[kBlockNumberSize] = {static_cast<std::uint8_t>(number >> 8),
                                                  static_cast<std::uint8_t>(number)};
    std::uint8_t data[kBlockDataSize];
    for (int i = 0; i < kBlockDataSize; ++i)
        data[i] = static_cast<std::uint8_t>(fill + i * 7);
    auto packet = BuildWriteBlock(numberBytes, data);
    return Bytes(packet.begin(), packet.end());
}

Bytes Echo(const Bytes& block)
{
    // The echo of a block is the same packet with JTA in place of its magic.
    return Concat(kJta, Slice(block, kMagicSize, block.size()));
}

// What the image file holds for a block: its number and data.
Bytes ImageBytes(std::initializer_list<Bytes> blocks)
{
    // Blocks are concatenated in the order given, each as its number followed by its data.
    Bytes image;
    for (const auto& block : blocks)
        image = Concat(image, Slice(block, kMagicSize, block.size()));
    return image;
}

std::string Version(const Bytes& reply)
{
    const auto record = RecordOf(reply);
    // A reply that is not a record yields "not a JTC", so a failed comparison shows what came
    // back.
    return record ? VersionText(*record) : "not a JTC";
}

// The host side of the private network, where the wizard would sit; it
// sends to the device port.
class DeviceClient : public UdpClient {
public:
    // Binds the host-side address on kLocalPort; every Send goes to kDevicePort on the target.
    explicit DeviceClient(const std::string& address = "10.77.0.1") : UdpClient(address, kLocalPort) {}

    void Send(const std::string& to, const Bytes& data) { UdpClient::Send(to, kDevicePort, data); }

    // The version in the JTC `device` answers a query with.
    std::string QueryVersion(const std::string& device)
    {
        Send(device, kJtd);
        auto answer = Receive();
        if (!answer)
            return "no answer";
        // The reply's actual sender is returned as text so that a failed EXPECT shows where the
        // answer came from.
        if (answer->from != device)
            return "answer from " + answer->from;
        return Version(answer->data);
    }
};

// Tests that run devices on the device side of port 0 and talk to them from 10.77.0.1:3001.
class Veldsim : public PrivateNetworkTest {
protected:
    void SetUp() override
    {
        // The base fixture's SetUp runs before the client binds its address on the private
        // network.
        PrivateNetworkTest::SetUp();
        client_ = std::make_unique<DeviceClient>();
    }

    void TearDown() override
    {
        // Every device started through Start must still be running here: each has to end with
        // status 0 on SIGTERM and log exactly one TERM stop. Tests that make a SimulatedDevice
        // locally stop it themselves.
        for (auto& sim : sims_) {
            EXPECT_EQ(sim->Stop(), 0) << "veldsim did not end cleanly on SIGTERM";
            EXPECT_EQ(sim->Count("stop", {{"signal", "TERM"}}), 1u);
        }
    }

    SimulatedDevice& Start(std::vector<std::string> arguments)
    {
        SimulatedDeviceOptions options;
        options.arguments = std::move(arguments);
        return Start(std::move(options));
    }

    SimulatedDevice& Start(SimulatedDeviceOptions options)
    {
        // Devices are held through unique_ptr, so the references Start returns stay valid as the
        // vector grows.
        sims_.push_back(std::make_unique<SimulatedDevice>(std::move(options)));
        return *sims_.back();
    }

    DeviceClient& Client() { return *client_; }

    std::unique_ptr<DeviceClient> client_;
    std::vector<std::unique_ptr<SimulatedDevice>> sims_;
};

// ---------------------------------------------------------------- command line

TEST(VeldsimCommandLine, HelpExitsZeroAndNamesEveryFault)
{
    // The help text must name each fault and each option listed, so a new one left out of it fails
    // here.
    auto result = RunVeldsim({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* name :
         {"drop-request", "ignore", "stay-in-application", "restart-in-boot-loader", "drop-reply", "bare-ack",
          "corrupt-echo", "wrong-magic", "split-reply", "delay-reply", "duplicate-reply", "late-duplicate", "foreign",
          "--cut-after", "--assign-addresses", "--image-dir", "--ready-file", "--log"})
        EXPECT_NE(result.output.find(name), std::string::npos) << name;
}

TEST(VeldsimCommandLine, BadArgumentsExitTwoWithTheReason)
{
    // The interface case needs the private network: elsewhere veldsim refuses first.
    RequirePrivateNetwork();
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    };
    // Each case must exit with status 2 and put its reason on standard error. For nth, 2-3 is a
    // valid range elsewhere while the descending 5-3 is rejected.
    const Case cases[] = {
        {{}, "no devices"},
        {{"--device"}, "needs a value"},
        {{"--device", "10.77.0.300"}, "not an IPv4 address"},
        {{"--device", "127.0.0.5,mac=12:34"}, "MAC address"},
        {{"--device", "127.0.0.5,version=0.0"}, "boot loader"},
        {{"--device", "127.0.0.5,version=1.256"}, "each 0 to 255"},
        {{"--device", "127.0.0.5,extra=abc"}, "24 hex digits"},
        {{"--device", "127.0.0.5,colour=red"}, "unknown key"},
        {{"--device", "127.0.0.5", "--device", "127.0.0.5"}, "two devices"},
        {{"--device", "127.0.0.255"}, "broadcast address"},
        {{"--device", "224.0.0.1,mask=255.255.255.255"}, "not a unicast"},
        {{"--devices", "3"}, "go together"},
        {{"--devices", "0", "--first-ip", "127.0.0.1"}, "whole number"},
        {{"--device", "127.0.0.5", "--bootloader-delay", "-1"}, "whole number"},
        {{"--device", "127.0.0.5", "--frobnicate"}, "unknown option"},
        {{"--device", "127.0.0.5", "--fault", "explode"}, "unknown fault"},
        {{"--device", "127.0.0.5", "--fault", "drop-reply:JTQ"}, "unknown message kind"},
        {{"--device", "127.0.0.5", "--fault", "corrupt-echo:JTD"}, "JTW only"},
        {{"--device", "127.0.0.5", "--fault", "drop-reply:pct=101"}, "pct takes"},
        {{"--device", "127.0.0.5", "--fault", "drop-reply:nth=0"}, "nth takes"},
        {{"--device", "127.0.0.5", "--fault", "drop-reply:nth=5-3"}, "nth takes"},
        {{"--device", "127.0.0.5", "--fault", "drop-reply:ms=5"}, "takes no 'ms'"},
        {{"--device", "127.0.0.5", "--fault", "drop-reply:JTD:block=0002"}, "JTW only"},
        {{"--device", "127.0.0.5", "--fault", "bare-ack:block=2"}, "four hex digits"},
        {{"--device", "127.0.0.5", "--fault", "bare-ack:block=00g2"}, "four hex digits"},
        {{"--device", "127.0.0.5", "--fault", "ignore:mode=asleep"}, "mode takes"},
        {{"--device", "127.0.0.5", "--fault", "foreign"}, "from="},
        {{"--device", "127.0.0.5", "--foreign-from", "127.0.0.5"}, "also a device address"},
        {{"--device", "127.0.0.5", "--image-dir", "/proc/no/such/dir"}, "--image-dir"},
        {{"--device", "10.77.0.5", "--assign-addresses", "nosuch0"}, "no interface"},
        {{"--device", "127.0.0.5", "--log="}, "--log needs a value"},
    };
    for (const auto& c : cases) {
        // The trace names the arguments of the case that failed.
        SCOPED_TRACE(JoinWords(c.arguments));
        auto result = RunVeldsim(c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.errorOutput.find(c.reason), std::string::npos) << result.errorOutput;
    }
}

// Options as scripts write them: --name=value, a repeated option's last
// value, and rules numbered in the order --fault and --foreign-from came.
TEST_F(Veldsim, OptionsTakeEitherSpellingTheirLastRepeatAndTheirOrder)
{
    const std::string device = "10.77.0.5";
    // "--version=3.4" comes last, so the record carries 3.4. Rules are numbered as given: the
    // drop-reply fault is 1, --foreign-from is 2 and the ignore fault is 3.
    auto& sim = Start({"--device=" + device, "--version", "1.0", "--version=3.4", "--fault=drop-reply:JTD:nth=1",
                       "--foreign-from", "10.77.0.99", "--fault", "ignore:JTL"});
    Client().Send(device, kJtd);
    Client().Send(device, kJtd);
    const auto before = Client().ReceiveUntil(device, RecordBytes(VeldsimRecord(device, 3, 4)));
    ASSERT_EQ(before.size(), 1u) << "the first reply is lost, the second comes after its foreign copy";
    EXPECT_EQ(before[0].from, "10.77.0.99");
    EXPECT_EQ(sim.Count("fault", {{"name", "drop-reply"}, {"rule", "1"}}), 1u);
    EXPECT_EQ(sim.Count("fault", {{"name", "foreign"}, {"rule", "2"}}), 1u);
    Client().Send(device, kJtl);
    // An ignored JTL sends nothing back, so the test waits on veldsim's log instead of the socket.
    EXPECT_TRUE(sim.WaitForCount("fault", {{"name", "ignore"}, {"rule", "3"}}, 1));
}

// ---------------------------------------------------------------- safety

TEST_F(Veldsim, RefusesAnythingBeyondLoopbackWhenItMayBeTheMachinesNetwork)
{
    const std::vector<std::vector<std::string>> cases{
        {"--device", "10.77.0.5"},
        // 127.255.255.254 and then 128.0.0.1: the generated range leaves loopback.
        {"--devices", "2", "--first-ip", "127.255.255.254"},
        {"--device", "127.0.0.5", "--foreign-from", "10.77.0.99"},
        {"--device", "127.0.0.5", "--assign-addresses", "lo"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[1]);
        auto result = RunVeldsim(arguments, {"VELDSIM_TREAT_AS_MACHINE_NETNS=1"});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.errorOutput.find("refusing to run"), std::string::npos) << result.errorOutput;
    }
}

TEST_F(Veldsim, LoopbackDevicesBindOnlyTheirOwnAddresses)
{
    SimulatedDeviceOptions options;
    options.arguments = {"--device", "127.0.0.5", "--device", "127.0.0.6,version=3.4"};
    options.port = std::nullopt;
    options.environment = {"VELDSIM_TREAT_AS_MACHINE_NETNS=1"};
    auto& sim = Start(options);
    // The environment variable pushes the run into loopback mode, so only loopback devices may be
    // given.
    EXPECT_EQ(sim.Count("start", {{"mode", "loopback"}}), 1u);

    // This namespace is ours alone: every socket on port 3000 is veldsim's.
    std::set<std::string> bound;
    std::ifstream table("/proc/net/udp");
    std::string line;
    // The first line of /proc/net/udp is a header. In each later line, the second field is the
    // local address as eight hex digits for the IP, a colon, then four for the port; 0BB8 is port
    // 3000.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() == 13 && local.substr(9) == "0BB8")
            bound.insert(local.substr(0, 8));
    }
    auto hex = [](const char* address) {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", inet_addr(address));
        return std::string(text);
    };
    // Exactly the two device addresses: a wildcard bind would show up as 00000000 and fail this.
    EXPECT_EQ(bound, (std::set<std::string>{hex("127.0.0.5"), hex("127.0.0.6")}));

    // In loopback mode the client binds 127.0.0.1. The answer must come from the device's own
    // address and from the device port.
    DeviceClient local("127.0.0.1");
    local.Send("127.0.0.6", kJtd);
    auto answer = local.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->from, "127.0.0.6");
    EXPECT_EQ(answer->port, kDevicePort);
    EXPECT_EQ(Version(answer->data), "3.4");
}

// ---------------------------------------------------------------- discovery

TEST_F(Veldsim, BroadcastQueryGetsOneConfiguredRecordFromEachDevice)
{
    Start({"--device", "10.77.0.5,mac=00:0A:1B:2C:3D:4E,mask=255.255.0.0,version=1.2,extra=0102030405060708090a0b0c",
           "--device", "10.77.0.6,version=7.15", "--device", "10.77.0.7,bootloader,extra=ffffffffffffffffffffffff"});
    ExtraBytes allOnes{};
    allOnes.fill(0xFF);
    // .6 gets the record veldsim builds from defaults. .7's expected record shows boot loader
    // version 0.0, a MAC made of 02:00 followed by the four address bytes, and a /24 mask.
    const std::map<std::string, Bytes> expected{
        {"10.77.0.5", RecordBytes(MakeDeviceRecord(1, 2, {10, 77, 0, 5}, {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E},
                                                   {255, 255, 0, 0}, CountingExtra(1)))},
        {"10.77.0.6", RecordBytes(VeldsimRecord("10.77.0.6", 7, 15))},
        {"10.77.0.7",
         RecordBytes(MakeDeviceRecord(0, 0, {10, 77, 0, 7}, {0x02, 0x00, 10, 77, 0, 7}, {255, 255, 255, 0}, allOnes))},
    };

    Client().Send("255.255.255.255", kJtd);
    std::map<std::string, Bytes> received;
    // Exactly as many replies as devices are read. emplace fails on a second reply from the same
    // sender.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto answer = Client().Receive();
        ASSERT_TRUE(answer) << "only " << received.size() << " replies";
        EXPECT_EQ(answer->port, kDevicePort);
        EXPECT_TRUE(received.emplace(answer->from, answer->data).second) << "two replies from " << answer->from;
    }
    EXPECT_EQ(received, expected);
    // Anything more for the broadcast would arrive before this reply.
    Client().Send("10.77.0.6", kJtd);
    // An empty result means no further datagram came between the broadcast's replies and this
    // direct answer.
    EXPECT_TRUE(Client().ReceiveUntil("10.77.0.6", expected.at("10.77.0.6")).empty());
}

TEST_F(Veldsim, ThousandDevicesInOneProcessAnswerOneBroadcast)
{
    Start({"--devices", "1000", "--first-ip", "10.77.4.1", "--first-mac", "02:AA:00:00:00:FE"});
    Client().Send("255.255.255.255", kJtd);
    std::map<std::uint32_t, Bytes> byAddress;
    for (int i = 0; i < 1000; ++i) {
        // Each reply gets up to 10 s, since a thousand answers to one broadcast arrive as a single
        // burst.
        auto answer = Client().Receive(10s);
        ASSERT_TRUE(answer) << "only " << byAddress.size() << " of 1000 replies";
        const auto record = RecordOf(answer->data);
        ASSERT_TRUE(record) << "not a record";
        EXPECT_EQ(AddressText(*record), answer->from);
        // ntohl turns the address into a host-order number, so the map walks the devices in
        // numeric address order.
        byAddress[ntohl(inet_addr(answer->from.c_str()))] = answer->data;
    }
    ASSERT_EQ(byAddress.size(), 1000u);
    // Consecutive addresses without .0 and .255, consecutive MACs across a carry.
    std::uint64_t mac = 0x02AA000000FEull;
    std::uint32_t previous = 0;
    for (const auto& [address, data] : byAddress) {
        EXPECT_NE(address & 0xFF, 0u);
        EXPECT_NE(address & 0xFF, 0xFFu);
        if (previous) {
            EXPECT_EQ(address - previous, (previous & 0xFF) == 0xFE ? 3u : 1u);
        }
        previous = address;
        std::uint64_t got = 0;
        for (int b = 0; b < kMacSize; ++b)
            got = (got << 8) | data[kRecordMac + b];
        EXPECT_EQ(got, mac++);
    }
    EXPECT_EQ(byAddress.begin()->first, 0x0A4D0401u);
}

// ---------------------------------------------------------------- the upgrade

TEST_F(Veldsim, UpgradeRunsFromApplicationThroughBootLoaderToTheNewVersion)
{
    auto& sim = Start(Concat({"--device", "10.77.0.5,version=1.2,new-version=2.0"}, kShortDelays));
    const std::string device = "10.77.0.5";
    EXPECT_EQ(Client().QueryVersion(device), "1.2");

    Client().Send(device, kJtl);
    // JTL is acknowledged with a bare JTA before the mode changes, so the test then waits for the
    // boot-loader mode in the log.
    auto ack = Client().Receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->data, kJta);
    ASSERT_TRUE(sim.WaitForCount("mode", {{"dev", device}, {"mode", "boot-loader"}}, 1));
    // A device in its boot loader reports version 0.0.
    EXPECT_EQ(Client().QueryVersion(device), "0.0");

    // The block numbers are neither contiguous nor bounded by the count: 0x0103 and 0xFFFF go
    // right after 2.
    const std::vector<Bytes> blocks{Block(0, 1), Block(1, 2), Block(2, 3), Block(0x0103, 4), Block(0xFFFF, 5)};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Block 2 goes twice, as after a lost echo; the device keeps it once.
        for (int times = i == 2 ? 2 : 1; times > 0; --times) {
            Client().Send(device, blocks[i]);
            auto echo = Client().Receive();
            ASSERT_TRUE(echo);
            EXPECT_EQ(echo->from, device);
            EXPECT_EQ(echo->data, Echo(blocks[i]));
        }
    }
    Client().Send(device, kJtx);
    ack = Client().Receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->data, kJta);
    ASSERT_TRUE(sim.WaitForCount("mode", {{"dev", device}, {"mode", "application"}}, 1));
    EXPECT_EQ(Client().QueryVersion(device), "2.0");

    // The image holds each block once, in the order sent, although block 2 was written twice.
    EXPECT_EQ(sim.Image(device), ImageBytes({blocks[0], blocks[1], blocks[2], blocks[3], blocks[4]}));
    EXPECT_EQ(sim.Count("image", {{"dev", device}, {"blocks", "5"}}), 1u);
    std::vector<std::string> modes;
    for (const auto& e : sim.Events("mode", {{"dev", device}}))
        modes.push_back(e.Field("mode") + " " + e.Field("version"));
    // The starting and restarting steps log an empty version, hence the trailing space.
    EXPECT_EQ(modes,
              (std::vector<std::string>{"starting-boot-loader ", "boot-loader 0.0", "restarting ", "application 2.0"}));
}

TEST_F(Veldsim, CommandsOutOfModeAndMalformedDatagramsAreIgnored)
{
    auto& sim = Start(Concat({"--device", "10.77.0.5,version=1.2"}, kShortDelays));
    const std::string device = "10.77.0.5";
    EXPECT_EQ(Client().QueryVersion(device), "1.2");

    // The application knows neither JTW nor JTX; the JTD behind them is answered first.
    Client().Send(device, Block(0, 1));
    Client().Send(device, kJtx);
    Client().Send(device, kJtd);
    // An empty result means neither the JTW nor the JTX drew a reply before the JTD's record came
    // back.
    auto before = Client().ReceiveUntil(device, RecordBytes(VeldsimRecord(device, 1, 2)));
    EXPECT_TRUE(before.empty());
    EXPECT_EQ(sim.Count("ignore", {{"kind", "JTW"}, {"reason", "mode"}}), 1u);
    EXPECT_EQ(sim.Count("ignore", {{"kind", "JTX"}, {"reason", "mode"}}), 1u);

    // A fixed seed makes the noise the same on every run.
    std::mt19937 random(7);
    Bytes noise(1400);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(random());
    Bytes longQuery = kJtd;
    longQuery.push_back(0);
    Bytes shortBlock = Block(0, 1);
    shortBlock.pop_back();
    Bytes longBlock = Block(0, 1);
    longBlock.push_back(0);
    // Covered here: an empty datagram, partial magic, magic in lower case, a JTD with one extra
    // byte, bare JTW, JTA and JTC magics, a block one byte short and one byte long, noise, 31 zero
    // bytes, and 65507 bytes, the largest IPv4 UDP payload.
    const std::vector<Bytes> junk{{},
                                  {'J'},
                                  BytesOf("JT"),
                                  longQuery,
                                  BytesOf("jtd"),
                                  BytesOf("JTW"),
                                  BytesOf("JTA"),
                                  BytesOf("JTC"),
                                  shortBlock,
                                  longBlock,
                                  noise,
                                  Bytes(31),
                                  Bytes(65507, 'J')};
    for (const auto& datagram : junk)
        Client().Send(device, datagram);
    // Each of the 13 datagrams must be logged as malformed; nothing comes back on the socket to
    // wait for.
    ASSERT_TRUE(sim.WaitForCount("bad", {{"reason", "malformed"}}, junk.size()));

    // In the boot loader a repeated JTL is answered and starts the image afresh.
    Client().Send(device, kJtl);
    auto ack = Client().Receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->data, kJta);
    ASSERT_TRUE(sim.WaitForCount("mode", {{"dev", device}, {"mode", "boot-loader"}}, 1));
    // Block 7 is echoed, the second JTL is acknowledged and throws away the one block held, block
    // 8 is echoed, and JTX is acknowledged. That makes four replies in this order.
    Client().Send(device, Block(7, 7));
    Client().Send(device, kJtl);
    Client().Send(device, Block(8, 8));
    Client().Send(device, kJtx);
    std::vector<Bytes> replies;
    for (int i = 0; i < 4; ++i) {
        auto reply = Client().Receive();
        ASSERT_TRUE(reply);
        replies.push_back(reply->data);
    }
    EXPECT_EQ(replies, (std::vector<Bytes>{Echo(Block(7, 7)), kJta, Echo(Block(8, 8)), kJta}));
    ASSERT_TRUE(sim.WaitForCount("image", {{"dev", device}}, 1));
    EXPECT_EQ(sim.Image(device), ImageBytes({Block(8, 8)}));
    EXPECT_EQ(sim.Count("discard", {{"dev", device}, {"blocks", "1"}}), 1u);
}

// A boot loader keeps one block per number: a number written again replaces
// that block's data where it stands, as flash at its address would.
TEST_F(Veldsim, ABlockWrittenAgainReplacesItsDataWhereItStands)
{
    const std::string device = "10.77.0.5";
    struct Case {
        const char* name;
        std::vector<Bytes> sent;
        Bytes image;
    };
    const Case cases[] = {
        {"a broken run started again from its first block",
         {Block(0, 1), Block(1, 1), Block(2, 1), Block(0, 2), Block(1, 2), Block(2, 2), Block(3, 2)},
         ImageBytes({Block(0, 2), Block(1, 2), Block(2, 2), Block(3, 2)})},
        {"a resend of the block just sent",
         {Block(0, 1), Block(1, 1), Block(1, 1), Block(2, 1)},
         ImageBytes({Block(0, 1), Block(1, 1), Block(2, 1)})},
        {"numbers out of order keep their first place",
         {Block(5, 1), Block(3, 2), Block(5, 9), Block(4, 3)},
         ImageBytes({Block(5, 9), Block(3, 2), Block(4, 3)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh device, started in its boot loader and stopped at the end, so its
        // image starts empty; it is not in the fixture's list.
        SimulatedDevice sim({"--device", device + ",bootloader"});
        for (const auto& block : c.sent)
            Client().Send(device, block);
        Client().Send(device, kJtx);
        // Waits past the echoes for JTX's acknowledgement.
        Client().ReceiveUntil(device, kJta);
        ASSERT_TRUE(sim.WaitForCount("image", {{"dev", device}}, 1));
        EXPECT_EQ(sim.Image(device), c.image);
        EXPECT_EQ(sim.Stop(), 0);
    }
}

// ---------------------------------------------------------------- faults

// One faulted request to a device in the boot loader, then a request of the
// other kind: everything before its reply is what the fault made of the first.
TEST_F(Veldsim, ReplyFaultsShapeWhatTheFirstRequestGets)
{
    const std::string device = "10.77.0.5";
    const Bytes block = Block(0x0102, 9);
    const Bytes record = RecordBytes(VeldsimRecord(device, 0, 0));
    const Bytes echo = Echo(block);
    // Returns a copy of b with one byte replaced.
    auto with = [](Bytes b, std::size_t at, std::uint8_t value) {
        b[at] = value;
        return b;
    };
    struct Case {
        std::vector<std::string> faults;
        Bytes request;
        std::vector<std::pair<std::string, Bytes>> expected;
    };
    // Defaults seen here: wrong-magic puts 'X' in byte 0, the JTD reply is split at 10 bytes, and
    // corrupt-echo flips byte 5 with XOR 0xFF. The foreign copy arrives before the real echo, and
    // drop-reply, drop-request and ignore leave nothing.
    const Case cases[] = {
        {{"wrong-magic:JTD:nth=1"}, kJtd, {{device, with(record, 0, 'X')}}},
        {{"wrong-magic:JTW:nth=1:magic=JTB"}, block, {{device, with(echo, 2, 'B')}}},
        {{"split-reply:JTD:nth=1"}, kJtd, {{device, Slice(record, 0, 10)}, {device, Slice(record, 10, 31)}}},
        {{"split-reply:JTW:nth=1:at=5"}, block, {{device, Slice(echo, 0, 5)}, {device, Slice(echo, 5, 69)}}},
        {{"bare-ack:nth=1"}, block, {{device, kJta}}},
        {{"corrupt-echo:nth=1:byte=3"}, block, {{device, with(echo, 3, echo[3] ^ 0xFF)}}},
        {{"corrupt-echo:nth=1"}, block, {{device, with(echo, 5, echo[5] ^ 0xFF)}}},
        {{"duplicate-reply:JTD:nth=1"}, kJtd, {{device, record}, {device, record}}},
        {{"foreign:JTW:nth=1:from=10.77.0.99"}, block, {{"10.77.0.99", echo}, {device, echo}}},
        {{"drop-reply:all:nth=1"}, kJtd, {}},
        {{"drop-request:JTW:nth=1"}, block, {}},
        {{"ignore:nth=1"}, block, {}},
        // Faults on one request apply in their listed order: the magic changes before the split.
        {{"split-reply:JTD:nth=1:at=3", "wrong-magic:JTD:nth=1"},
         kJtd,
         {{device, BytesOf("XTC")}, {device, Slice(record, 3, 31)}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"--device", device + ",bootloader"};
        for (const auto& f : c.faults)
            arguments.insert(arguments.end(), {"--fault", f});
        SCOPED_TRACE(c.faults.front());
        SimulatedDevice sim(arguments);
        // The second request is the other kind, and its untouched reply is the sentinel, so
        // everything before it comes from the faulted first request.
        const bool query = c.request == kJtd;
        Client().Send(device, c.request);
        Client().Send(device, query ? block : kJtd);
        auto before = Client().ReceiveUntil(device, query ? echo : record);
        std::vector<std::pair<std::string, Bytes>> got;
        for (auto& d : before)
            got.emplace_back(d.from, d.data);
        EXPECT_EQ(got, c.expected);
        // One fault event per listed rule: each fires exactly once.
        EXPECT_EQ(sim.Count("fault"), c.faults.size());
        EXPECT_EQ(sim.Stop(), 0);
    }
}

TEST_F(Veldsim, NthCountsTheRequestsOfItsKindOrOfEveryKind)
{
    auto& sim = Start(
        {"--device", "10.77.0.5,bootloader", "--fault", "drop-reply:JTW:nth=2-3", "--fault", "drop-reply:all:nth=2"});
    const std::string device = "10.77.0.5";
    // total 1: JTD; total 2 (JTW 1): all-rule; JTW 2 and 3: JTW rule; JTW 4 answered.
    Client().Send(device, kJtd);
    for (std::uint16_t b = 0; b < 4; ++b)
        Client().Send(device, Block(b, 0));
    auto before = Client().ReceiveUntil(device, Echo(Block(3, 0)));
    ASSERT_EQ(before.size(), 1u);
    // The only datagram before block 3's echo is the JTD's answer; the replies to blocks 0 to 2
    // were all dropped.
    EXPECT_EQ(Version(before[0].data), "0.0");
    // The all-kinds rule fires on the second request overall, which is the first JTW, and logs
    // that request's total count as n.
    EXPECT_EQ(sim.Count("fault", {{"rule", "2"}, {"n", "2"}, {"kind", "JTW"}}), 1u);
    EXPECT_EQ(sim.Count("fault", {{"rule", "1"}}), 2u);
    EXPECT_EQ(sim.Count("fault"), 3u);
}

// A program retries a block after a lost echo; a fault bound to a block
// number stays on that block however many tries came before it.
TEST_F(Veldsim, BlockAndModeNarrowWhichRequestsAFaultCounts)
{
    const std::string device = "10.77.0.5";
    auto& sim = Start(Concat({"--device", device + ",bootloader", "--fault", "drop-reply:block=0001:nth=2", "--fault",
                              "drop-reply:JTD:mode=application"},
                             kShortDelays));
    // Block 1's first try is answered, its second is not; block 0 in between
    // counts for neither.
    for (std::uint16_t b : {1, 0, 0, 1, 2})
        Client().Send(device, Block(b, 0));
    auto before = Client().ReceiveUntil(device, Echo(Block(2, 0)));
    std::vector<Bytes> echoes;
    for (const auto& d : before)
        echoes.push_back(d.data);
    EXPECT_EQ(echoes, (std::vector<Bytes>{Echo(Block(1, 0)), Echo(Block(0, 0)), Echo(Block(0, 0))}));
    EXPECT_EQ(sim.Count("fault", {{"name", "drop-reply"}, {"kind", "JTW"}, {"n", "2"}}), 1u);

    EXPECT_EQ(Client().QueryVersion(device), "0.0") << "the JTD rule holds only in the application";
    // JTX is acknowledged and restarts the device into its application, where the mode=application
    // JTD rule begins to apply.
    Client().Send(device, kJtx);
    ASSERT_TRUE(Client().Receive());
    ASSERT_TRUE(sim.WaitForCount("mode", {{"dev", device}, {"mode", "application"}}, 1));
    Client().Send(device, kJtd);
    ASSERT_TRUE(sim.WaitForCount("fault", {{"name", "drop-reply"}, {"kind", "JTD"}}, 1));
    // 200 ms suffices because the drop has already been logged.
    EXPECT_FALSE(Client().Receive(200ms)) << "in the application the query goes unanswered";
}

TEST_F(Veldsim, PercentFaultsAreTheSameForTheSameSeed)
{
    const std::string device = "10.77.0.5";
    auto run = [&](const char* seed) {
        SimulatedDevice sim({"--device", device + ",bootloader", "--seed", seed, "--fault", "drop-reply:JTD:pct=50"});
        // 40 queries, then a block whose echo closes the run. Each query must end up either
        // answered or logged as dropped.
        for (int i = 0; i < 40; ++i)
            Client().Send(device, kJtd);
        Client().Send(device, Block(0, 0));
        auto before = Client().ReceiveUntil(device, Echo(Block(0, 0)));
        std::set<std::string> dropped;
        for (const auto& e : sim.Events("fault", {{"name", "drop-reply"}}))
            dropped.insert(e.Field("n"));
        EXPECT_EQ(before.size() + dropped.size(), 40u) << "replies seen and drops logged disagree";
        EXPECT_EQ(sim.Stop(), 0);
        return dropped;
    };
    auto first = run("7");
    // A 50 percent rule over 40 queries is expected to land well inside 5 to 35 drops.
    EXPECT_GT(first.size(), 5u);
    EXPECT_LT(first.size(), 35u);
    // The same seed must drop the same queries, identified by their logged n. Seed 8 must drop a
    // different set.
    EXPECT_EQ(run("7"), first);
    EXPECT_NE(run("8"), first);
}

TEST_F(Veldsim, DelayedAndLateRepliesComeAfterTheirTime)
{
    auto& sim = Start({"--device", "10.77.0.5,bootloader", "--fault", "delay-reply:JTD:ms=150", "--fault",
                       "late-duplicate:JTW:nth=1:ms=100"});
    const std::string device = "10.77.0.5";
    Client().Send(device, kJtd);
    auto info = Client().Receive();
    ASSERT_TRUE(info);
    EXPECT_EQ(Version(info->data), "0.0");

    // The echo of block 0 comes again after the program moved on to block 1.
    Client().Send(device, Block(0, 0));
    Client().Send(device, Block(1, 1));
    // A multiset compares the three echoes without depending on the order they arrived in.
    std::multiset<Bytes> echoes;
    for (int i = 0; i < 3; ++i) {
        auto echo = Client().Receive();
        ASSERT_TRUE(echo);
        echoes.insert(echo->data);
    }
    EXPECT_EQ(echoes, (std::multiset<Bytes>{Echo(Block(0, 0)), Echo(Block(0, 0)), Echo(Block(1, 1))}));

    auto gap = [&](const char* kind, std::initializer_list<std::pair<std::string_view, std::string_view>> send) {
        auto received = sim.Events("recv", {{"kind", kind}});
        auto sent = sim.Events("send", send);
        // Compares veldsim's own timestamps, from the first receipt of a kind to its last matching
        // send. -1 when either event is missing makes the check fail.
        return received.empty() || sent.empty() ? -1.0 : sent.back().ms - received.front().ms;
    };
    EXPECT_GE(gap("JTD", {{"for", "JTD"}}), 150.0);
    EXPECT_GE(gap("JTW", {{"for", "JTW"}, {"copy", "late"}}), 100.0);
}

TEST_F(Veldsim, EnteringTheBootLoaderCanFailOrGoUnanswered)
{
    // .5 stays in its application although it answered; .6 enters the boot
    // loader although its answer was lost.
    auto& sim = Start(Concat({"--device", "10.77.0.5,version=1.2", "--device", "10.77.0.6,version=1.2", "--fault",
                              "stay-in-application:ip=10.77.0.5", "--fault", "drop-reply:JTL:ip=10.77.0.6"},
                             kShortDelays));
    Client().Send("10.77.0.5", kJtl);
    // .5 acknowledges JTL but, under stay-in-application, logs no mode change and still reports
    // 1.2.
    auto ack = Client().Receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->data, kJta);
    EXPECT_EQ(Client().QueryVersion("10.77.0.5"), "1.2");
    EXPECT_EQ(sim.Count("mode", {{"dev", "10.77.0.5"}}), 0u);

    Client().Send("10.77.0.6", kJtl);
    // .6's acknowledgement is dropped, so only the log shows that it entered the boot loader.
    ASSERT_TRUE(sim.WaitForCount("mode", {{"dev", "10.77.0.6"}, {"mode", "boot-loader"}}, 1));
    EXPECT_EQ(Client().QueryVersion("10.77.0.6"), "0.0");
    // The one logged JTL reply is .5's; the reply .6 dropped is not logged as sent.
    EXPECT_EQ(sim.Count("send", {{"for", "JTL"}}), 1u);
    EXPECT_EQ(sim.Count("fault", {{"dev", "10.77.0.5"}, {"name", "stay-in-application"}}), 1u);
    EXPECT_EQ(sim.Count("fault", {{"dev", "10.77.0.6"}, {"name", "drop-reply"}}), 1u);
    EXPECT_EQ(sim.Stop(), 0);

    // While its boot loader starts, a device answers nothing.
    auto& starting = Start({"--device", "10.77.0.7", "--bootloader-delay", "600000"});
    Client().Send("10.77.0.7", kJtl);
    ack = Client().Receive();
    ASSERT_TRUE(ack);
    Client().Send("10.77.0.7", kJtd);
    ASSERT_TRUE(starting.WaitForCount("ignore", {{"kind", "JTD"}, {"reason", "silent"}}, 1));
    EXPECT_EQ(starting.Count("send", {{"for", "JTD"}}), 0u);
}

TEST_F(Veldsim, FaultsCanTargetOneDeviceAndOneKind)
{
    auto& sim = Start({"--device", "10.77.0.5,bootloader", "--device", "10.77.0.6,bootloader", "--fault",
                       "drop-reply:JTD:ip=10.77.0.6", "--fault", "ignore:JTX:nth=1"});
    Client().Send("255.255.255.255", kJtd);
    // Only .5 answers the broadcast, because .6's JTD reply is dropped.
    auto answer = Client().Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->from, "10.77.0.5");

    // The first JTX is ignored: no JTA, still the boot loader; the second reboots.
    Client().Send("10.77.0.5", kJtx);
    Client().Send("10.77.0.5", kJtd);
    // The first JTX is ignored, so a JTD behind it still gets the boot-loader record seen in
    // answer with nothing before it.
    auto before = Client().ReceiveUntil("10.77.0.5", answer->data);
    EXPECT_TRUE(before.empty());
    Client().Send("10.77.0.5", kJtx);
    auto ack = Client().Receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->data, kJta);
    EXPECT_EQ(sim.Count("fault", {{"dev", "10.77.0.6"}, {"name", "drop-reply"}}), 1u);
    // The ignore rule is the only fault on .5.
    EXPECT_EQ(sim.Count("fault", {{"dev", "10.77.0.5"}}), 1u);
}

TEST_F(Veldsim, CutLinkLosesEverythingUntilRestoredAndKeepsTheState)
{
    // The device's own cut-after=0 cuts .6 from the start, while .5 is cut after the global 3
    // requests.
    auto& sim = Start(Concat(
        {"--device", "10.77.0.5,bootloader", "--device", "10.77.0.6,cut-after=0", "--cut-after", "3"}, kShortDelays));
    const std::string device = "10.77.0.5";
    for (std::uint16_t b = 0; b < 3; ++b) {
        Client().Send(device, Block(b, 0));
        auto echo = Client().Receive();
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->data, Echo(Block(b, 0)));
    }
    ASSERT_TRUE(sim.WaitForCount("cut", {{"dev", device}, {"after", "3"}}, 1));
    Client().Send(device, Block(3, 0));
    Client().Send(device, kJtd);
    Client().Send("10.77.0.6", kJtd);
    // Three requests are lost to the cut: block 3, .5's JTD and .6's JTD.
    ASSERT_TRUE(sim.WaitForCount("drop", {{"reason", "cut"}}, 3));

    sim.RestoreLink();
    // Restoring the link logs one restore for each of the two devices.
    ASSERT_TRUE(sim.WaitForCount("restore", {}, 2));
    Client().Send(device, Block(3, 0));
    auto echo = Client().Receive();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, Echo(Block(3, 0)));
    EXPECT_EQ(Client().QueryVersion("10.77.0.6"), "1.0");
    Client().Send(device, kJtx);
    auto ack = Client().Receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->data, kJta);
    // Blocks written before the cut survive it, so the image holds all four.
    EXPECT_EQ(sim.Image(device), ImageBytes({Block(0, 0), Block(1, 0), Block(2, 0), Block(3, 0)}));
    // Requests lost to the cut are not counted.
    EXPECT_EQ(sim.Count("recv", {{"dev", device}}), 5u);
}

} // namespace
