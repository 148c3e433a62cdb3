// The endpoint against real datagrams, inside a private network namespace.

#include "UDPSocket.h"
#include "WaitPrimitives.h"

#include "FakeClock.h"
#include "PumpUntil.h"
#include "SimulatedDevice.h"
#include "UdpClient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

namespace {
// The endpoint's port; every Sender aims here.
constexpr std::uint16_t kPort = 3001;
// 999 datagrams of 1,000 bytes, in batches small enough for the socket's
// receive buffer.
constexpr int kBatch = 37;
// kBatch × kBatches = 999 datagrams, 999,000 bytes in all.
constexpr int kBatches = 27;

// A plain sender with a chosen source address.
class Sender : public UdpClient {
public:
    // A from port of 0 lets the kernel pick the source port.
    explicit Sender(const char* from = "127.0.0.1", std::uint16_t fromPort = 0) : UdpClient(from, fromPort) {}
    void Send(const std::vector<std::uint8_t>& bytes, const char* to = "127.0.0.1")
    {
        UdpClient::Send(to, kPort, bytes);
    }
};

// Each byte is (seed × 31 + i × 7) cut to 8 bits, so the same seed always gives the same bytes.
// Different seeds tell datagrams apart when the joined stream is compared.
std::vector<std::uint8_t> Bytes(int count, int seed)
{
    std::vector<std::uint8_t> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    return v;
}

// Waits until the kernel holds a datagram for the endpoint, without taking it.
void UntilPending(CUDPSocket& endpoint)
{
    PumpUntil([&] { return endpoint.HasPendingData(); });
}

// Each test runs in the private network from PrivateNetworkTest::SetUp and gets a fresh, unopened
// endpoint. Tests call Open before sending to kPort.
class EndpointTest : public PrivateNetworkTest {
protected:
    void SetUp() override
    {
        PrivateNetworkTest::SetUp();
        endpoint = std::make_unique<CUDPSocket>();
    }
    void Open()
    {
        // Create returns 0 on success.
        ASSERT_EQ(endpoint->Create(kPort), 0);
        ASSERT_TRUE(endpoint->CreationSucceeded());
    }
    // Sends `size`-byte datagrams and lets the ring take them in.
    void Feed(int datagrams, int size, int seed = 0)
    {
        Sender s;
        const int before = endpoint->Available();
        for (int i = 0; i < datagrams; ++i)
            s.Send(Bytes(size, seed + i));
        // Waits until every sent byte has reached the ring, measured from what was unread before.
        // Each datagram gets seed + i.
        PumpUntil([&] { return endpoint->Available() >= before + datagrams * size; });
    }
    void Drain(int count)
    {
        // The spare byte leaves room for the 0 byte that Read writes after a short read.
        std::vector<std::uint8_t> sink(static_cast<std::size_t>(count) + 1);
        ASSERT_EQ(endpoint->Read(sink.data(), count), count);
    }
    std::unique_ptr<CUDPSocket> endpoint;
};
} // namespace

TEST_F(EndpointTest, DatagramsJoinIntoOneByteStream)
{
    Open();
    Sender s;
    const auto all = Bytes(31, 3);
    s.Send({all.begin(), all.begin() + 20});
    s.Send({all.begin() + 20, all.end()});
    // A 20-byte and an 11-byte datagram come out as one 31-byte run, in the order they were sent.
    PumpUntil([&] { return endpoint->Available() == 31; });
    std::uint8_t got[32];
    EXPECT_EQ(endpoint->Read(got, 31), 31);
    EXPECT_TRUE(std::equal(all.begin(), all.end(), got));
}

TEST_F(EndpointTest, SourceFilterAcceptsOnlyItsAddressFromAnyPort)
{
    // Adds the two source addresses to loopback inside the private namespace; they are removed at
    // the end of the test.
    ASSERT_EQ(std::system("ip addr add 10.0.0.5/32 dev lo && ip addr add 10.0.0.6/32 dev lo"), 0);
    struct Case {
        const char* name;
        std::uint8_t filter[4];
        int expected; // bytes kept of 1 + 2 + 4 sent from .5:4005, .5:4006 and .6
    };
    const Case cases[] = {
        {"filter 10.0.0.5", {10, 0, 0, 5}, 3},
        {"first octet 0 switches it off", {0, 1, 2, 3}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop, so each case's socket is closed before the next Create binds the
        // same port. The fixture's endpoint is never opened here.
        CUDPSocket filtered;
        // The filter is set before Create.
        std::copy(std::begin(c.filter), std::end(c.filter), filtered.SourceFilter);
        ASSERT_EQ(filtered.Create(kPort), 0);
        Sender a("10.0.0.5", 4005), b("10.0.0.5", 4006), other("10.0.0.6");
        a.Send({1});
        b.Send({2, 2});
        other.Send({3, 3, 3, 3});
        Sender marker("10.0.0.5");
        marker.Send({9}); // sent last, so once it is in, everything before it was judged
        PumpUntil([&] { return filtered.Available() == c.expected + 1; });
        std::uint8_t got[16] = {};
        ASSERT_EQ(filtered.Read(got, c.expected + 1), c.expected + 1);
        EXPECT_EQ(got[c.expected], 9);
    }
    std::system("ip addr del 10.0.0.5/32 dev lo; ip addr del 10.0.0.6/32 dev lo");
}

TEST_F(EndpointTest, ReadMarksAShortReadAndLeavesTheRestUnread)
{
    Open();
    Feed(1, 3);
    std::uint8_t dst[8];
    std::fill(std::begin(dst), std::end(dst), 0xEE);
    // Only 3 bytes wait: Read returns 3, writes a 0 at dst[3] and leaves dst[4] untouched.
    EXPECT_EQ(endpoint->Read(dst, 5), 3);
    EXPECT_EQ(dst[3], 0) << "a 0 byte follows a short read";
    EXPECT_EQ(dst[4], 0xEE);

    Feed(1, 7, 5);
    std::fill(std::begin(dst), std::end(dst), 0xEE);
    // 7 bytes wait and 5 are asked for: 5 are read and 2 stay unread.
    EXPECT_EQ(endpoint->Read(dst, 5), 5);
    EXPECT_EQ(dst[5], 0xEE) << "nothing is written after a full read";
    EXPECT_EQ(endpoint->Available(), 2);
    // A count of zero or below reads nothing and returns 0.
    EXPECT_EQ(endpoint->Read(dst, 0), 0);
    EXPECT_EQ(endpoint->Read(dst, -1), 0);
}

TEST_F(EndpointTest, OnlyAnEmptyRingPollsTheSocket)
{
    Open();
    Sender s;
    s.Send(Bytes(4, 1));
    UntilPending(*endpoint);
    // Available on an empty ring takes in the datagram the kernel holds.
    EXPECT_EQ(endpoint->Available(), 4) << "an empty ring takes in what waits, without a notification";

    Drain(3);
    s.Send(Bytes(6, 2));
    UntilPending(*endpoint);
    // One of the four bytes is still unread, so the six-byte datagram stays in the kernel.
    EXPECT_EQ(endpoint->Available(), 1) << "with unread bytes no poll is made";
    Drain(1);
    EXPECT_EQ(endpoint->Available(), 6) << "empty again: the waiting datagram comes in";
}

TEST_F(EndpointTest, IndicesWrapAtTheEndOfTheRing)
{
    Open();
    // 999 datagrams of 1,000 bytes and one of 990 bring both indices to 999,990.
    for (int batch = 0; batch < kBatches; ++batch) {
        Feed(kBatch, 1000, batch);
        Drain(kBatch * 1000);
    }
    Feed(1, 990);
    Drain(990);
    EXPECT_EQ(endpoint->Available(), 0);

    // 20 bytes: ten before the end of the ring, ten after the wrap.
    const auto twenty = Bytes(20, 42);
    Sender s;
    s.Send(twenty);
    PumpUntil([&] { return endpoint->Available() == 20; });
    std::uint8_t got[21];
    ASSERT_EQ(endpoint->Read(got, 20), 20);
    EXPECT_TRUE(std::equal(twenty.begin(), twenty.end(), got));
}

// A full ring drops what does not fit whole, and keeps every unread byte.
TEST_F(EndpointTest, FullRingDropsNewDatagramsWholeAndKeepsUnreadBytes)
{
    Open();
    for (int batch = 0; batch < kBatches; ++batch)
        Feed(kBatch, 1000, batch * kBatch);
    // 27 batches × 37 datagrams × 1000 bytes, none of it read.
    ASSERT_EQ(endpoint->Available(), 999'000);

    Sender s;
    s.Send(Bytes(1000, 5000)); // 999 bytes free: dropped whole
    s.Send(Bytes(999, 6000));  // fits exactly
    s.Send(Bytes(1, 7000));    // ring full: dropped
    // Waits until the kernel holds nothing and the ring is full, so all three datagrams have been
    // judged.
    PumpUntil([&] { return !endpoint->HasPendingData() && endpoint->Available() == kReceiveRingCapacity; });
    ASSERT_EQ(endpoint->Available(), kReceiveRingCapacity);

    std::vector<std::uint8_t> all(kReceiveRingCapacity + 1);
    ASSERT_EQ(endpoint->Read(all.data(), kReceiveRingCapacity), kReceiveRingCapacity);
    // Feed gave datagram i the seed i, so the ring holds datagrams 0 to 998 in order.
    for (int i = 0; i < 999; ++i) {
        const auto expected = Bytes(1000, i);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), all.begin() + i * 1000)) << "datagram " << i;
    }
    const auto last = Bytes(999, 6000);
    // The 999-byte datagram follows at once: the two dropped datagrams left no bytes behind.
    EXPECT_TRUE(std::equal(last.begin(), last.end(), all.begin() + 999'000));
    EXPECT_EQ(endpoint->Available(), 0);
}

TEST_F(EndpointTest, DatagramsOverAThousandBytesLeaveNothing)
{
    Open();
    Sender s;
    s.Send(Bytes(1001, 1));
    s.Send(Bytes(1000, 2));
    UntilPending(*endpoint);
    EXPECT_EQ(endpoint->Available(), 0) << "the oversized datagram ends the drain and leaves nothing";
    // The next poll takes in the 1000-byte datagram that waited behind the oversized one.
    PumpUntil([&] { return endpoint->Available() == 1000; });
    std::vector<std::uint8_t> got(1001);
    ASSERT_EQ(endpoint->Read(got.data(), 1000), 1000);
    const auto expected = Bytes(1000, 2);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
}

TEST_F(EndpointTest, FlushLeavesQueuedDatagramsForTheNextPoll)
{
    Open();
    Feed(1, 10);
    Sender s;
    s.Send(Bytes(7, 1));
    s.Send(Bytes(5, 2));
    UntilPending(*endpoint);
    endpoint->FlushReceive();
    // The 10 ring bytes are gone, and the two datagrams that waited, 7 + 5 bytes, came in on the
    // next poll.
    EXPECT_EQ(endpoint->Available(), 12);
}

TEST_F(EndpointTest, WaitForBytesReturnsAtOnceWhenTheBytesAreThere)
{
    Open();
    Feed(1, 31);
    FakeClock clock(5000);
    std::uint32_t start = 0;
    std::uint8_t got[40];
    std::fill(std::begin(got), std::end(got), 0xEE);
    // With the bytes already there, WaitForBytes returns true without sleeping and records the
    // clock's 5000 in start.
    EXPECT_TRUE(WaitForBytes(start, *endpoint, got, 31, 0));
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(start, 5000u);
    EXPECT_EQ(got[31], 0xEE) << "an exact read writes no 0 byte";
}

TEST_F(EndpointTest, WaitForBytesTimesOutAfterItsSleepAndLeavesAPartialReply)
{
    Open();
    {
        FakeClock clock;
        std::uint32_t start = 0;
        std::uint8_t got[40];
        // Nothing waits and the time-out is 0: one pump and one 10 ms sleep, then false.
        EXPECT_FALSE(WaitForBytes(start, *endpoint, got, 3, 0));
        EXPECT_EQ(clock.sleeps, std::vector<std::uint32_t>{10}) << "one pump, one 10 ms sleep";
    }
    Feed(1, 10);
    {
        FakeClock clock;
        std::uint32_t start = 0;
        std::uint8_t got[40];
        // 10 of the 31 bytes wait and the time-out is 100 ms: ten 10 ms sleeps, then false.
        EXPECT_FALSE(WaitForBytes(start, *endpoint, got, 31, 100));
        EXPECT_EQ(clock.sleeps.size(), 10u);
        EXPECT_EQ(endpoint->Available(), 10) << "nothing is read on a time-out";
    }
}

TEST_F(EndpointTest, AnEndpointThatNeverOpenedIsHarmless)
{
    {
        // Destroying an endpoint that was never created must not fail.
        CUDPSocket neverCreated;
    }

    Open();
    CUDPSocket second;
    EXPECT_EQ(second.Create(kPort), -1) << "the port is taken: the broadcast option finds no socket";
    EXPECT_FALSE(second.CreationSucceeded());
    EXPECT_FALSE(second.IsOpen());
    const std::uint8_t query[3]{'J', 'T', 'D'};
    // An endpoint whose Create failed sends nothing (-1), has nothing available and reads 0 bytes.
    EXPECT_EQ(second.SendTo(query, 3, 3000, "127.0.0.1"), -1);
    EXPECT_EQ(second.Available(), 0);
    std::uint8_t got[4];
    EXPECT_EQ(second.Read(got, 3), 0);
}

TEST_F(EndpointTest, SendToTakesANameWhenTheTextIsNoAddress)
{
    Open();
    const std::uint8_t query[3]{'J', 'T', 'D'};
    // The text is no dotted address, so "localhost" is taken as a name and all 3 bytes go out.
    EXPECT_EQ(endpoint->SendTo(query, 3, 3000, "localhost"), 3);
    // An empty name resolves to nothing, without asking a name server.
    EXPECT_EQ(endpoint->SendTo(query, 3, 3000, ""), -1);
    // The failure is reported through the static GetLastError.
    EXPECT_EQ(CAsyncSocket::GetLastError(), kSocketErrorInvalidArgument);
}
