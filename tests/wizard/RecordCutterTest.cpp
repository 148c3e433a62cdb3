// Cutting discovery replies into records, fed as the ticks read them.

#include "RecordCutter.h"

#include "DeviceRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<std::uint8_t>;

Bytes Reply(std::uint8_t macLast, std::uint8_t ipLast = 1)
{
    const DeviceInfoRecord record = MakeDeviceRecord(1, 0, {10, 0, 0, ipLast}, {0, 0, 0, 0, 0, macLast}, {0, 0, 0, 0});
    Bytes r(record.bytes, record.bytes + kDeviceInfoSize);
    for (int i = 19; i < 31; ++i)
        r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x90 + i);
    return r;
}

Bytes Foreign()
{
    Bytes r(31, 0x55);
    std::memcpy(r.data(), "XYZ", 3);
    return r;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

struct Kept {
    std::uint8_t macLast;
    std::uint8_t ipLast;
};

struct Case {
    const char* name;
    std::vector<Bytes> reads; // what successive ticks took off the ring
    std::vector<Kept> devices;
    int leftOver;
};
} // namespace

TEST(RecordCutting, RepliesBecomeOneRecordPerDevice)
{
    const Bytes a = Reply(0xA1, 5), b = Reply(0xB2, 6), aLater = Reply(0xA1, 99);
    const Case cases[] = {
        {"one reply", {a}, {{0xA1, 5}}, 0},
        {"a record split across two reads", {Slice(a, 0, 20), Slice(a, 20, 31)}, {{0xA1, 5}}, 0},
        {"the tail waits for the next read", {Join({a, Slice(b, 0, 10)})}, {{0xA1, 5}}, 10},
        {"two records of two devices in one datagram", {Join({a, b})}, {{0xA1, 5}, {0xB2, 6}}, 0},
        {"the same device twice keeps its first reply", {Join({a, aLater})}, {{0xA1, 5}}, 0},
        {"a later, different reply changes nothing", {a, b, aLater}, {{0xA1, 5}, {0xB2, 6}}, 0},
        {"a foreign piece drops what follows it", {Join({a, Foreign(), b})}, {{0xA1, 5}}, 0},
        {"after a foreign piece, the next read starts afresh", {Join({Foreign(), a}), b}, {{0xB2, 6}}, 0},
        {"a misaligned stream loses its records", {Join({Slice(a, 5, 31), b, b})}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t buffer[kRecordBufferSize];
        int length = 0;
        DeviceList devices;
        for (const Bytes& read : c.reads) {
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
