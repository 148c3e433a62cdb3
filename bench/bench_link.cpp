// The endpoint's waits and ring: one exchange over loopback, the CPU a wait
// costs, and how fast bytes pass through the ring.

#include "Protocol.h"
#include "UDPSocket.h"
#include "WaitPrimitives.h"

#include "CpuTime.h"
#include "EventLoopHost.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Builds an IPv4 loopback address with the port in network byte order.
sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Sends every datagram it gets straight back, until stopped.
class EchoPeer {
public:
    EchoPeer()
    {
        // Bound to the device port on loopback, so packets the endpoint sends there come straight
        // back; the thread starts only after the socket is set up.
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in local = Loopback(kDevicePort);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        thread_ = std::thread([this] { Run(); });
    }
    ~EchoPeer()
    {
        // The thread sees the flag within one 20 ms poll, so the join waits about that long at
        // most.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

private:
    void Run()
    {
        std::uint8_t buffer[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms poll timeout keeps the loop rechecking stop_; timeouts and errors both
            // just loop again.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // The echo goes back to whatever address sent the datagram.
            if (n > 0)
                ::sendto(fd_, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One 69-byte block and its echo, as the upgrade exchanges them.
void BM_ExchangeThroughWaitForBytes(benchmark::State& state)
{
    EchoPeer peer;
    CUDPSocket endpoint;
    endpoint.Create(kLocalPort);
    // The first three bytes are JTW and the other 66 are zero.
    std::uint8_t packet[69] = {'J', 'T', 'W'};
    std::uint8_t reply[70];
    std::uint32_t start = 0;
    for (auto _ : state) {
        // Each round flushes the endpoint, then makes one send and one wait for the 69-byte echo.
        endpoint.FlushReceive();
        endpoint.SendTo(packet, sizeof packet, kDevicePort, "127.0.0.1");
        if (!WaitForBytes(start, endpoint, reply, 69, 1200))
            state.SkipWithError("no echo");
    }
}
// Measured in real time over a fixed 100 rounds, since the work is mostly waiting.
BENCHMARK(BM_ExchangeThroughWaitForBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// A wait that runs into its time-out: it sleeps between polls, so it should
// cost next to no CPU.
void BM_CpuPerSecondOfWaiting(benchmark::State& state)
{
    CUDPSocket endpoint;
    endpoint.Create(kLocalPort);
    std::uint8_t reply[4];
    std::uint32_t start = 0;
    double cpu = 0;
    double waited = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        // No peer runs here, so nothing arrives and every wait lasts its full limit.
        WaitForBytes(start, endpoint, reply, 3, 1000);
        cpu += ProcessCpuSeconds() - before;
        waited += 1.0;
    }
    // Each wait counts as one second: 0.003 s of CPU over 3 waits gives 1.0.
    state.counters["cpu_ms_per_s"] = 1000.0 * cpu / waited;
}
BENCHMARK(BM_CpuPerSecondOfWaiting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 1,000-byte datagrams into the ring and out again in 1,024-byte reads.
void BM_RingThroughput(benchmark::State& state)
{
    CUDPSocket endpoint;
    endpoint.Create(kLocalPort);
    // A plain socket sends to the endpoint's own port on loopback.
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = Loopback(static_cast<std::uint16_t>(kLocalPort));
    std::vector<std::uint8_t> datagram(1000, 0x5A);
    std::uint8_t sink[1025];
    constexpr int kPerRound = 64;
    for (auto _ : state) {
        for (int i = 0; i < kPerRound; ++i)
            ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        int remaining = kPerRound * 1000;
        // Keeps reading until all 64,000 bytes of the round have come back out.
        while (remaining > 0)
            remaining -= endpoint.Read(sink, 1024);
    }
    state.SetBytesProcessed(state.iterations() * kPerRound * 1000);
    ::close(sender);
}
BENCHMARK(BM_RingThroughput)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    // Built before benchmark::Initialize and kept for the whole run.
    EventLoopHost host(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
