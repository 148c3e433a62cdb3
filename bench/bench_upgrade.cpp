// The upgrade against a simulated device over a private network, on the real
// clock: the time one block's exchange takes (a round trip plus the wait's
// poll), and a whole upgrade of a 1 MiB image through the wizard window with
// its time, CPU time and peak memory. Run it with bench/run-upgrade-bench,
// which starts the devices:
//   VZ_BENCH_BOOTLOADER_DEVICE  a device already in its boot loader
//   VZ_BENCH_DEVICE             a device in its application

#include "CVERezedodEri.h"
#include "Protocol.h"
#include "RecordWriter.h"
#include "ResourceIds.h"
#include "UDPSocket.h"
#include "UpgradeSequence.h"

#include "CpuTime.h"
#include "EventLoopHost.h"
#include "MessageBox.h"
#include "NetworkSafety.h"
#include "TestHooks.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

double Seconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A line of /proc/self/status in kB, e.g. VmHWM (the peak resident set).
long StatusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0 && line[std::strlen(key)] == ':')
            return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

// Starts the peak resident set over from the current one.
bool ResetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

DeviceInfoRecord Record(const std::string& address, bool bootLoader)
{
    DeviceInfoRecord record{};
    std::memcpy(record.bytes, "JTC", 3);
    record.bytes[kRecordVersionMajor] = bootLoader ? 0 : 1;
    in_addr parsed{};
    inet_pton(AF_INET, address.c_str(), &parsed);
    std::memcpy(record.bytes + kRecordAddress, &parsed.s_addr, kAddressSize);
    return record;
}

BlockList MakeBlocks(int count)
{
    std::mt19937 random(7);
    BlockList blocks;
    for (int i = 0; i < count; ++i) {
        auto block = std::make_unique<FirmwareBlock>();
        block->bytes[0] = static_cast<std::uint8_t>(i >> 8);
        block->bytes[1] = static_cast<std::uint8_t>(i);
        for (int b = kFirmwareBlockData; b < kFirmwareBlockCheck; ++b)
            block->bytes[b] = static_cast<std::uint8_t>(random());
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// The upgrade's needs without a window.
class BareHost : public UpgradeHost {
public:
    BareHost(DeviceInfoRecord device, BlockList blocks) : device_(device), blocks_(std::move(blocks)) {}
    const DeviceInfoRecord& UpgradeDevice() const override { return device_; }
    const BlockList& UpgradeBlocks() const override { return blocks_; }
    std::uint32_t& WaitStartTick() override { return tick_; }
    // The time of each block, from the progress shown after it.
    void ShowUpgradeProgress(int) override
    {
        const double now = Seconds();
        if (last_ > 0)
            blockSeconds.push_back(now - last_);
        last_ = now;
    }
    void StartRound() { last_ = Seconds(); }
    std::vector<double> blockSeconds;
    void ShowUpgradeError(std::string_view text) override { error = text; }
    void StoreUpgradedDevice(const DeviceInfoRecord&) override {}
    std::string error;

private:
    DeviceInfoRecord device_;
    BlockList blocks_;
    std::uint32_t tick_ = 0;
    double last_ = 0;
};

// One JTD and its JTC with a blocking socket: the bare round trip.
void BM_QueryRoundTrip(benchmark::State& state)
{
    const std::string device = Env("VZ_BENCH_BOOTLOADER_DEVICE");
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDevicePort);
    inet_pton(AF_INET, device.c_str(), &to.sin_addr);
    std::uint8_t reply[64];
    for (auto _ : state) {
        sendto(fd, "JTD", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1 || recv(fd, reply, sizeof reply, 0) != kDeviceInfoSize) {
            state.SkipWithError("no JTC from the device");
            break;
        }
    }
    close(fd);
}
BENCHMARK(BM_QueryRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

// Blocks sent to a device in its boot loader through SendFirmwareBlocks:
// each is one round trip plus the wait's poll interval.
void BM_BlockExchange(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    BareHost host(Record(Env("VZ_BENCH_BOOTLOADER_DEVICE"), true), MakeBlocks(count));
    CUDPSocket endpoint;
    std::memcpy(endpoint.SourceFilter, host.UpgradeDevice().bytes + kRecordAddress, kAddressSize);
    endpoint.Create(kLocalPort);
    const double t0 = Seconds(), cpu0 = ProcessCpuSeconds();
    for (auto _ : state) {
        host.StartRound();
        if (!SendFirmwareBlocks(host, endpoint)) {
            state.SkipWithError(host.error.c_str());
            break;
        }
    }
    const double blocks = static_cast<double>(state.iterations()) * count;
    state.counters["ms_per_block"] = (Seconds() - t0) * 1000 / blocks;
    state.counters["cpu_ms_per_block"] = (ProcessCpuSeconds() - cpu0) * 1000 / blocks;
    // A reply that is back before the wait's first look costs no poll interval.
    auto& times = host.blockSeconds;
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        const auto quick = std::count_if(times.begin(), times.end(), [](double t) { return t < 0.002; });
        state.counters["without_poll_pct"] = 100.0 * static_cast<double>(quick) / static_cast<double>(times.size());
        state.counters["median_ms"] = times[times.size() / 2] * 1000;
        state.counters["p99_ms"] = times[times.size() * 99 / 100] * 1000;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(blocks));
}
BENCHMARK(BM_BlockExchange)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The wizard with its discovery replaced by the device's record.
class BenchWizard : public CVERezedodEri {
public:
    DeviceInfoRecord record{};
    void RunDiscovery() override
    {
        FreeDeviceList();
        Devices().push_back(std::make_unique<DeviceInfoRecord>(record));
    }
};

std::string MakeFirmwareFile(int blocks)
{
    const auto folder = std::filesystem::temp_directory_path() / ("vz-bench-upgrade-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "image.jtf").string();
    std::mt19937 random(11);
    std::uint8_t data[kFirmwareBlockDataSize];
    std::string text;
    for (int i = 0; i < blocks; ++i) {
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random());
        AppendRecordLine(text, static_cast<std::uint16_t>(i), data);
        text += "\r\n";
    }
    std::ofstream out(file, std::ios::binary);
    out << text;
    return out.flush() ? file : "";
}

// A whole upgrade of a device in its application through the wizard: page 2's
// Next loads the file, enters the boot loader (3 s settle), sends every
// block, reboots (2 s settle) and reads the device back.
void BM_WholeUpgrade(benchmark::State& state)
{
    const int blocks = static_cast<int>(state.range(0));
    const std::string file = MakeFirmwareFile(blocks);
    if (file.empty()) {
        state.SkipWithError("cannot write the firmware file");
        return;
    }
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
        state.SkipWithError(request.text.c_str());
        return IDOK;
    });
    double seconds = 0, cpu = 0;
    long rssBefore = 0, peak = 0;
    for (auto _ : state) {
        BenchWizard wizard;
        wizard.record = Record(Env("VZ_BENCH_DEVICE"), false);
        int page = 0;
        OnNextModal([&](CDialog&) {
            wizard.StepPage(CVERezedodEri::Direction::Next);
            wizard.StepPage(CVERezedodEri::Direction::Next);
            wizard.GetDlgItem(IDC_FIRMWARE_PATH)->SetWindowText(file);
            rssBefore = StatusKb("VmRSS");
            ResetPeakMemory();
            const double t0 = Seconds(), c0 = ProcessCpuSeconds();
            wizard.StepPage(CVERezedodEri::Direction::Next);
            seconds += Seconds() - t0;
            cpu += ProcessCpuSeconds() - c0;
            peak = std::max(peak, StatusKb("VmHWM"));
            page = wizard.Page();
            if (wizard.IsModalRunning())
                wizard.EndDialog(IDOK);
        });
        wizard.DoModal();
        if (page != 4) {
            state.SkipWithError("the upgrade did not reach page 4");
            break;
        }
    }
    SetMessageBoxHandler({});
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
    const double runs = static_cast<double>(state.iterations());
    state.counters["total_s"] = seconds / runs;
    state.counters["cpu_s"] = cpu / runs;
    state.counters["cpu_pct"] = 100 * cpu / seconds;
    state.counters["ms_per_block"] = seconds / runs * 1000 / blocks;
    state.counters["rss_before_MiB"] = rssBefore / 1024.0;
    state.counters["peak_rss_MiB"] = peak / 1024.0;
}
BENCHMARK(BM_WholeUpgrade)->Arg(16384)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (Env("VZ_IN_PRIVATE_NETNS") != "1" || !veldsim::CheckNetworkNamespace().isPrivate ||
        Env("VZ_BENCH_DEVICE").empty() || Env("VZ_BENCH_BOOTLOADER_DEVICE").empty()) {
        std::fprintf(stderr, "bench_upgrade sends to simulated devices: run it with bench/run-upgrade-bench\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    EventLoopHost host(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
