/*
 * Checks the text forms and predicates of device-info records and the exact bytes of the link's
 * commands, write-block packets and replies. Records come from MakeDeviceRecord, with extra bytes
 * that differ from the named fields. Each formatter, IsInBootLoader and IsSameDevice are then
 * checked against fixed expected values. Packets built by BuildWriteBlock are turned into replies
 * by changing single bytes, to show which bytes IsAcknowledgement and EchoMatches look at.
 */
#include "Protocol.h"
#include "DeviceInfoRecord.h"

#include "DeviceRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
// Extra bytes that differ from the rest show that none is read as a field.
DeviceInfoRecord Record(std::uint8_t major, std::uint8_t minor, const Ipv4Bytes& ip, const Ipv4Bytes& mask,
                        const MacBytes& mac)
{
    // MakeDeviceRecord takes the MAC before the mask, the reverse of this helper's parameter
    // order.
    return MakeDeviceRecord(major, minor, ip, mac, mask, CountingExtra(0xB3));
}
} // namespace

// One record with the exact strings each of the four formatters must give for it.
struct TextFormCase {
    const char* name;
    DeviceInfoRecord record;
    const char* mac;
    const char* version;
    const char* address;
    const char* netmask;
};

TEST(DeviceInfoRecordText, FieldsAreShownInTheirFixedForms)
{
    // Hex digits are upper case with two digits per byte, and bytes above 127 print as unsigned
    // numbers.
    const TextFormCase cases[] = {
        {"upper-case hex with leading zeros",
         Record(1, 10, {192, 168, 1, 200}, {255, 255, 255, 0}, {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E}),
         "00:0A:1B:2C:3D:4E", "1.10", "192.168.1.200", "255.255.255.0"},
        {"boot loader shows 0.0", Record(0, 0, {10, 0, 0, 5}, {255, 0, 0, 0}, {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}),
         "FF:EE:DD:CC:BB:AA", "0.0", "10.0.0.5", "255.0.0.0"},
        {"bytes above 127 stay unsigned", Record(255, 255, {255, 255, 255, 255}, {128, 0, 0, 0}, {0x80, 0, 0, 0, 0, 1}),
         "80:00:00:00:00:01", "255.255", "255.255.255.255", "128.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MacText(c.record), c.mac);
        EXPECT_EQ(VersionText(c.record), c.version);
        EXPECT_EQ(AddressText(c.record), c.address);
        EXPECT_EQ(NetmaskText(c.record), c.netmask);
    }
}

TEST(DeviceInfoRecordTests, BootLoaderIsVersionZeroZeroOnly)
{
    const Ipv4Bytes ip{10, 0, 0, 5}, mask{255, 255, 255, 0};
    const MacBytes mac{1, 2, 3, 4, 5, 6};
    // Only major 0 with minor 0 counts; a zero in just one of the two does not.
    EXPECT_TRUE(IsInBootLoader(Record(0, 0, ip, mask, mac)));
    EXPECT_FALSE(IsInBootLoader(Record(0, 1, ip, mask, mac)));
    EXPECT_FALSE(IsInBootLoader(Record(1, 0, ip, mask, mac)));
}

TEST(DeviceInfoRecordTests, SameDeviceMeansSameMacWhateverElseDiffers)
{
    const MacBytes mac{1, 2, 3, 4, 5, 6}, otherMac{1, 2, 3, 4, 5, 7};
    const auto a = Record(1, 2, {10, 0, 0, 5}, {255, 255, 255, 0}, mac);
    auto b = Record(3, 4, {10, 0, 0, 9}, {255, 0, 0, 0}, mac);
    // One more byte is changed besides the differing version, address and mask. The records still
    // count as the same device, because only the MAC decides.
    b.bytes[30] ^= 0xFF;
    EXPECT_TRUE(IsSameDevice(a, b));
    EXPECT_FALSE(IsSameDevice(a, Record(1, 2, {10, 0, 0, 5}, {255, 255, 255, 0}, otherMac)));
}

TEST(ProtocolMessages, CommandsAreThreeBareBytes)
{
    EXPECT_EQ(std::string(kQueryCommand.begin(), kQueryCommand.end()), "JTD");
    EXPECT_EQ(std::string(kEnterBootLoaderCommand.begin(), kEnterBootLoaderCommand.end()), "JTL");
    EXPECT_EQ(std::string(kRebootCommand.begin(), kRebootCommand.end()), "JTX");
    // Three bytes with no terminating zero.
    EXPECT_EQ(sizeof kQueryCommand, 3u);
}

TEST(ProtocolMessages, WriteBlockCarriesBlockNumberThenDataUnchanged)
{
    const std::uint8_t number[2]{0x12, 0x34};
    std::uint8_t data[64];
    for (int i = 0; i < 64; ++i)
        data[i] = static_cast<std::uint8_t>(0xC0 ^ i);
    const WriteBlockPacket packet = BuildWriteBlock(number, data);
    // 3 magic bytes + 2 block-number bytes + 64 data bytes = 69. The number bytes keep the order
    // they were given in.
    ASSERT_EQ(packet.size(), 69u);
    EXPECT_EQ(std::string(packet.begin(), packet.begin() + 3), "JTW");
    EXPECT_EQ(packet[3], 0x12);
    EXPECT_EQ(packet[4], 0x34);
    EXPECT_EQ(0, std::memcmp(packet.data() + 5, data, 64));
}

TEST(ProtocolMessages, RepliesAreRecognisedByMagicAndEchoByEveryByte)
{
    const std::uint8_t number[2]{0x00, 0x07};
    std::uint8_t data[64];
    for (int i = 0; i < 64; ++i)
        data[i] = static_cast<std::uint8_t>(i * 3);
    const WriteBlockPacket sent = BuildWriteBlock(number, data);
    // The reply a device sends for this packet: the same bytes with the magic JTW changed to JTA.
    WriteBlockPacket echo = sent;
    echo[0] = 'J';
    echo[1] = 'T';
    echo[2] = 'A';

    struct Case {
        const char* name;
        int index; // byte to change, -1 for none
        std::uint8_t value;
        bool ack;
        bool matches;
    };
    // IsAcknowledgement looks only at the three magic bytes. EchoMatches needs both the JTA magic
    // and every later byte to equal the packet sent, down to the last one at index 68.
    const Case cases[] = {
        {"exact echo", -1, 0, true, true},
        {"lower-case magic letter", 2, 'a', false, false},
        {"write magic sent back", 2, 'W', false, false},
        {"first block-number byte differs", 3, 0x01, true, false},
        {"second block-number byte differs", 4, 0x08, true, false},
        {"first data byte differs", 5, 0xFF, true, false},
        {"last data byte differs", 68, 0x00, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBlockPacket reply = echo;
        if (c.index >= 0)
            reply[static_cast<std::size_t>(c.index)] = c.value;
        EXPECT_EQ(IsAcknowledgement(reply.data()), c.ack);
        EXPECT_EQ(EchoMatches(reply.data(), sent), c.matches);
    }

    // A three-byte array is enough for the two magic checks, so they read no further than the
    // magic.
    const std::uint8_t jtc[3]{'J', 'T', 'C'};
    EXPECT_TRUE(IsDeviceInfo(jtc));
    EXPECT_FALSE(IsAcknowledgement(jtc));
}
