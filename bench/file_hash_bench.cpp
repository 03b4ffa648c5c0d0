// tarsik-cli --json on a 1 GiB file against sha256sum on the same file: the hashes and entropies
// read each byte once, so the whole report should cost little more than one digest. Both read
// the file from the page cache (it was just written); peak memory is the CLI's resident maximum.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

using tarsik::bench::RunMeasured;
using tarsik::bench::TRun;

namespace fs = std::filesystem;

constexpr std::uint64_t FileSize = std::uint64_t{1} << 30;

// A PE image of four sections over the first 768 MiB, pseudo-random bytes, 256 MiB appended.
fs::path MakeFile(const fs::path& dir) {
    const fs::path path = dir / "big.exe";
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint8_t> block(std::size_t{1} << 20);
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    auto put32 = [&block](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) block[at + static_cast<std::size_t>(i)] = (v >> (8 * i)) & 0xFF;
    };
    for (std::uint64_t written = 0; written < FileSize; written += block.size()) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            for (int b = 0; b < 8; ++b)
                block[i + static_cast<std::size_t>(b)] = (state >> (8 * b)) & 0xFF;
        }
        if (written == 0) {
            std::fill(block.begin(), block.begin() + 0x400, 0);
            block[0] = 'M';
            block[1] = 'Z';
            put32(60, 0x80);
            put32(0x80, 0x00004550);
            block[0x86] = 4;           // NumberOfSections
            block[0x94] = 0xE0;        // SizeOfOptionalHeader
            put32(0x80 + 40, 0x1000);  // AddressOfEntryPoint
            for (std::uint32_t s = 0; s < 4; ++s) {
                const std::size_t row = 0x80 + 248 + 40 * s;
                block[row] = '.';
                block[row + 1] = static_cast<std::uint8_t>('a' + s);
                const std::uint32_t size = 192u << 20;
                put32(row + 8, size);
                put32(row + 12, 0x1000 + s * size);
                put32(row + 16, size);
                put32(row + 20, 0x400 + s * size);
            }
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size()));
    }
    return path;
}

void BM_CliJsonVersusSha256sum(benchmark::State& state) {
    const fs::path dir =
        fs::temp_directory_path() / ("tarsik-hash-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = MakeFile(dir).string();
    const std::string database = (dir / "Signs.txt").string();
    std::ofstream(database) << "[Nothing=FFFF]\n";

    double cliTotal = 0;
    double sumTotal = 0;
    double cliCpu = 0;
    double sumCpu = 0;
    long maxRss = 0;
    for (auto _ : state) {
        const TRun sum = RunMeasured({"sha256sum", file});
        const TRun cli = RunMeasured({TARSIK_CLI_PATH, "--json", "--db", database, file});
        if (sum.Seconds < 0 || cli.Seconds < 0) {
            state.SkipWithError("a program failed");
            break;
        }
        state.SetIterationTime(cli.Seconds);
        cliTotal += cli.Seconds;
        sumTotal += sum.Seconds;
        cliCpu += cli.CpuSeconds;
        sumCpu += sum.CpuSeconds;
        maxRss = std::max(maxRss, cli.MaxRssKb);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["sha256sum_s"] = sumTotal / n;
    state.counters["cli_s"] = cliTotal / n;
    state.counters["ratio"] = cliTotal / sumTotal;
    state.counters["sha256sum_cpu_s"] = sumCpu / n;
    state.counters["cli_cpu_s"] = cliCpu / n;
    state.counters["cpu_ratio"] = cliCpu / sumCpu;
    state.counters["cli_peak_rss_kb"] = static_cast<double>(maxRss);
    state.SetBytesProcessed(static_cast<std::int64_t>(FileSize) * state.iterations());
    fs::remove_all(dir);
}
BENCHMARK(BM_CliJsonVersusSha256sum)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
