// Cutting discovery replies into records, fed as the ticks read them.

#include "RecordCutter.h"

#include "DeviceRecords.h"
#include "Sequences.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<std::uint8_t>;

// A device's reply; its extra bytes show that a record is kept whole.
Bytes Reply(std::uint8_t macLast, std::uint8_t ipLast = 1)
{
    return RecordBytes(
        MakeDeviceRecord(1, 0, {10, 0, 0, ipLast}, {0, 0, 0, 0, 0, macLast}, {0, 0, 0, 0}, CountingExtra(0xA3)));
}

// A reply naming `address` under `netmask`.
Bytes ReplyAt(std::uint8_t macLast, const Ipv4Bytes& address, const Ipv4Bytes& netmask)
{
    // No extra bytes here: only the address and mask matter to the unicast rule.
    return RecordBytes(MakeDeviceRecord(1, 0, address, {0, 0, 0, 0, 0, macLast}, netmask));
}

// Same 31-byte length as a record, but it starts with "XYZ", so it cannot be mistaken for a record
// by its size alone.
Bytes Foreign()
{
    Bytes r(31, 0x55);
    std::memcpy(r.data(), "XYZ", 3);
    return r;
}

// A kept record is identified by byte 18 (the MAC's last byte) and byte 8 (the IP's last byte).
struct Kept {
    std::uint8_t macLast;
    std::uint8_t ipLast;
};

// `leftOver` is the number of bytes expected to stay in the buffer after the last cut, waiting for
// the next read.
struct Case {
    const char* name;
    std::vector<Bytes> reads; // what successive ticks took off the ring
    std::vector<Kept> devices;
    int leftOver;
};
} // namespace

// For example, "the tail waits" feeds a and then 10 bytes of b. One 31-byte record is cut and the
// 10 bytes are moved to the front, so `length` ends at 10. In the broadcast case, 31+31+4 bytes
// yield only b and leave 4.
TEST(RecordCutting, RepliesBecomeOneRecordPerDevice)
{
    const Bytes a = Reply(0xA1, 5), b = Reply(0xB2, 6), aLater = Reply(0xA1, 99);
    const Bytes aBroadcast = ReplyAt(0xA1, {10, 0, 0, 255}, {255, 255, 255, 0});
    const Case cases[] = {
        {"one reply", {a}, {{0xA1, 5}}, 0},
        {"a record split across two reads", {Slice(a, 0, 20), Slice(a, 20, 31)}, {{0xA1, 5}}, 0},
        {"the tail waits for the next read", {Concat({a, Slice(b, 0, 10)})}, {{0xA1, 5}}, 10},
        {"two records of two devices in one datagram", {Concat({a, b})}, {{0xA1, 5}, {0xB2, 6}}, 0},
        {"the same device twice keeps its first reply", {Concat({a, aLater})}, {{0xA1, 5}}, 0},
        {"a later, different reply changes nothing", {a, b, aLater}, {{0xA1, 5}, {0xB2, 6}}, 0},
        {"a foreign piece drops what follows it", {Concat({a, Foreign(), b})}, {{0xA1, 5}}, 0},
        {"after a foreign piece, the next read starts afresh", {Concat({Foreign(), a}), b}, {{0xB2, 6}}, 0},
        {"a misaligned stream loses its records", {Concat({Slice(a, 5, 31), b, b})}, {}, 0},
        {"a broadcast record is skipped and cutting goes on",
         {Concat({aBroadcast, b, Slice(a, 0, 4)})},
         {{0xB2, 6}},
         4},
        {"a broadcast record claims no MAC: the device's own reply is kept",
         {aBroadcast, b, a},
         {{0xB2, 6}, {0xA1, 5}},
         0},
        {"a broadcast record after the device's reply changes nothing", {Concat({a, aBroadcast})}, {{0xA1, 5}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer and `length` persist across reads, just as they do across ticks.
        // CutDeviceRecords consumes whole records from the front and rewrites `length` to what
        // remains.
        std::uint8_t buffer[kRecordBufferSize];
        int length = 0;
        DeviceList devices;
        for (const Bytes& read : c.reads) {
            // Each read is appended after the leftover bytes, so a split record is completed by
            // the next read.
            std::memcpy(buffer + length, read.data(), read.size());
            length += static_cast<int>(read.size());
            CutDeviceRecords(buffer, length, devices);
        }
        ASSERT_EQ(devices.size(), c.devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(devices[i]->bytes[18], c.devices[i].macLast) << "record " << i;
            EXPECT_EQ(devices[i]->bytes[8], c.devices[i].ipLast) << "record " << i;
        }
        EXPECT_EQ(length, c.leftOver);
    }
}

// The stored record must be all 31 bytes of the reply, the extra bytes included, not only the
// fields the list shows.
TEST(RecordCutting, AKeptRecordIsTheReplyByteForByte)
{
    const Bytes a = Reply(0x42);
    std::uint8_t buffer[kRecordBufferSize];
    std::memcpy(buffer, a.data(), a.size());
    int length = 31;
    DeviceList devices;
    CutDeviceRecords(buffer, length, devices);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(0, std::memcmp(devices[0]->bytes, a.data(), 31));
}

// Whether one record naming `address` under `netmask` becomes a device.
TEST(RecordCutting, OnlyARecordNamingAUnicastAddressBecomesADevice)
{
    const struct {
        const char* name;
        Ipv4Bytes address;
        Ipv4Bytes netmask;
        bool kept;
    } rows[] = {
        {"an ordinary host", {10, 9, 0, 7}, {255, 255, 255, 0}, true},
        {"first octet 0 would switch the source filter off", {0, 9, 0, 7}, {255, 255, 255, 0}, false},
        {"multicast", {224, 0, 0, 1}, {255, 255, 255, 0}, false},
        {"reserved", {240, 1, 2, 3}, {255, 255, 255, 0}, false},
        {"the limited broadcast", {255, 255, 255, 255}, {255, 255, 255, 0}, false},
        {"the highest unicast address", {223, 255, 255, 254}, {255, 255, 255, 0}, true},
        {"a loopback address, as veldsim plays on", {127, 0, 0, 5}, {255, 0, 0, 0}, true},
        {"the broadcast of a /24", {10, 9, 0, 255}, {255, 255, 255, 0}, false},
        {"the broadcast of a /20", {10, 9, 15, 255}, {255, 255, 240, 0}, false},
        {"the broadcast of a /30", {10, 9, 0, 3}, {255, 255, 255, 252}, false},
        {".255 inside a /16 is a host", {10, 9, 0, 255}, {255, 255, 0, 0}, true},
        {"the network address is a host's to the kernel", {10, 9, 0, 0}, {255, 255, 255, 0}, true},
        {"a /31 has no broadcast", {10, 9, 0, 1}, {255, 255, 255, 254}, true},
        {"a /32 has no broadcast", {10, 9, 0, 255}, {255, 255, 255, 255}, true},
        {"netmask 0: all ones only", {10, 9, 0, 255}, {0, 0, 0, 0}, true},
        {"non-contiguous mask: the clear bits all set", {10, 9, 255, 1}, {255, 255, 0, 255}, false},
        {"non-contiguous mask: .255 in its masked octet", {10, 9, 0, 255}, {255, 255, 0, 255}, true},
        {"non-contiguous mask of 31 bits has no broadcast", {10, 9, 0, 2}, {255, 255, 255, 253}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes reply = ReplyAt(0x01, row.address, row.netmask);
        std::uint8_t buffer[kRecordBufferSize];
        std::memcpy(buffer, reply.data(), reply.size());
        // Exactly one record's worth of bytes is in the buffer.
        int length = kDeviceInfoSize;
        DeviceList devices;
        CutDeviceRecords(buffer, length, devices);
        EXPECT_EQ(devices.size(), row.kept ? 1u : 0u);
        EXPECT_EQ(length, 0) << "kept or not, the record is consumed";
    }
}
