// Loading a 16 MiB firmware image, and our CRC-32 beside zlib's on the same bytes.

#include "Crc32.h"
#include "FirmwareLoader.h"
#include "RecordWriter.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kImageSize = 16u << 20;
constexpr std::size_t kBlocks = kImageSize / kFirmwareBlockDataSize; // 262,144 record lines

// Built once, on first use, from a fixed seed, so every run times the same 16 MiB; each byte keeps
// the low eight bits of one generator output.
const std::vector<std::uint8_t>& Image()
{
    static const std::vector<std::uint8_t> image = [] {
        std::mt19937 random(42);
        std::vector<std::uint8_t> bytes(kImageSize);
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(random());
        return bytes;
    }();
    return image;
}

// The image as a firmware file, CR LF line ends. Block numbers wrap at
// 0xFFFF: the loader does not look at them.
const std::string& FileText()
{
    static const std::string text = [] {
        std::string out;
        // Reserves room up front for every record line and its two line-end bytes.
        out.reserve(kBlocks * (kRecordLineLength + 2));
        for (std::size_t i = 0; i < kBlocks; ++i) {
            AppendRecordLine(out, static_cast<std::uint16_t>(i), Image().data() + i * kFirmwareBlockDataSize);
            out += "\r\n";
        }
        return out;
    }();
    return text;
}

const std::string& FilePath()
{
    // Written once, on the first call, in binary mode so the CR LF line ends reach disk unchanged.
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "vz-bench-firmware.jtf";
        std::ofstream(file, std::ios::binary).write(FileText().data(), static_cast<std::streamsize>(FileText().size()));
        return file.string();
    }();
    return path;
}

void BM_ParseFirmwareImage(benchmark::State& state)
{
    const std::string& text = FileText();
    // Declared outside the loop, so each parse clears and refills the same list.
    BlockList blocks;
    for (auto _ : state) {
        const LoadOutcome outcome =
            ParseFirmwareImage(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), blocks);
        // A failed load or a wrong block count marks the benchmark as failed instead of timing a
        // short parse.
        if (outcome.error != LoadError::None || blocks.size() != kBlocks)
            state.SkipWithError("the image did not load");
        benchmark::DoNotOptimize(blocks.data());
    }
    // Throughput is counted in bytes of file text, not image bytes, because each 64-byte block
    // becomes a longer line of text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["lines"] = static_cast<double>(kBlocks);
}
BENCHMARK(BM_ParseFirmwareImage)->Unit(benchmark::kMillisecond);

// The wizard's path: open, one read of the whole file (from the page cache), scan.
void BM_LoadFirmwareImage(benchmark::State& state)
{
    // Called before the loop, so writing the file stays out of the timing.
    const std::string& path = FilePath();
    BlockList blocks;
    for (auto _ : state) {
        const LoadOutcome outcome = LoadFirmwareImage(path, blocks);
        if (outcome.error != LoadError::None || blocks.size() != kBlocks)
            state.SkipWithError("the image did not load");
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileText().size()));
}
BENCHMARK(BM_LoadFirmwareImage)->Unit(benchmark::kMillisecond);

void BM_Crc32Update(benchmark::State& state)
{
    const auto& image = Image();
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32Update(0, image.data(), image.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_Crc32Update)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32(benchmark::State& state)
{
    const auto& image = Image();
    // Checked once before timing, so the printed ratio compares two functions that give the same
    // CRC; the 16 MiB length fits in zlib's uInt.
    if (static_cast<std::uint32_t>(::crc32(0, image.data(), static_cast<uInt>(image.size()))) !=
        Crc32Update(0, image.data(), image.size()))
        state.SkipWithError("zlib and Crc32Update disagree");
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0, image.data(), static_cast<uInt>(image.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);

// Console output as usual, keeping each benchmark's time per iteration so
// the two CRC-32s can be compared at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Uses colour only when standard output is a terminal, and plain tables in files and pipes.
    RecordingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Aggregate rows and failed runs are left out of the recorded times.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // The best of any repetitions: the least disturbed by the rest of the machine.
                const auto [it, added] = times.emplace(run.run_name.function_name, run.GetAdjustedRealTime());
                if (!added && run.GetAdjustedRealTime() < it->second)
                    it->second = run.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Unknown arguments end the program with status 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ours = reporter.times.find("BM_Crc32Update");
    const auto zlib = reporter.times.find("BM_ZlibCrc32");
    // Both benchmarks must have run and zlib's time must be above zero; with ours at 3.0 ms and
    // zlib at 1.5 ms the line reads 2.00.
    if (ours != reporter.times.end() && zlib != reporter.times.end() && zlib->second > 0)
        std::printf("Crc32Update / zlib crc32 time ratio: %.2f (above 1: ours is slower)\n",
                    ours->second / zlib->second);
    std::error_code ignored;
    // Removed with errors ignored, because the file exists only if the load benchmark ran.
    std::filesystem::remove(std::filesystem::temp_directory_path() / "vz-bench-firmware.jtf", ignored);
    return 0;
}
