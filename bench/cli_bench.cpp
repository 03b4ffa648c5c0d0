// tarsik-cli over the shared corpus: files per second, and the program's peak memory for batches
// of 1, 4 and 16 times the corpus, which must not grow with the number of files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

using tarsik::bench::RunMeasured;
using tarsik::bench::TRun;

namespace fs = std::filesystem;

std::vector<fs::path> CorpusFiles() {
    const fs::path dir = fs::path(TARSIK_SHARED_DIR) / "corpus";
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(dir, error)) return files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// `lines` lines, numbered from `first`, of the shape real databases have: a name with version and
// author, then some 64 bytes of pattern starting with common entry-point code, with wildcards over
// addresses. None can match: each carries a run of bytes no compiler emits at an entry point.
std::string SyntheticDatabase(int lines, unsigned seed = 20240601, int first = 0) {
    static const char* const Starts[] = {"558BEC6AFF68",   "60E8000000005D", "E8::::::::E9",
                                         "833D::::::::00", "64A100000000",   "EB10"};
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::mt19937 random(seed);
    std::string text;
    for (int i = 0; i < lines; ++i) {
        std::string pattern = Starts[random() % std::size(Starts)];
        pattern += "F1F1F1F1";
        while (pattern.size() < 128) {
            if (random() % 8 == 0) {
                pattern += "::::::::";
            } else {
                pattern += Digits[random() % 16];
                pattern += Digits[random() % 16];
            }
        }
        const int number = first + i;
        text += "[Packer " + std::to_string(number) + " v" + std::to_string(number % 10) + "." +
                std::to_string(number % 100) + " -> Some Author=" + pattern + "]\r\n";
    }
    return text;
}

// Runs tarsik-cli --json --db database with its paths from listFile; with `path`, on that one
// file instead.
TRun RunCli(const fs::path& listFile, const fs::path& database, const fs::path& path = {}) {
    return RunMeasured(
        {TARSIK_CLI_PATH, "--json", "--db", database.string(), path.empty() ? "-" : path.string()},
        listFile.string());
}

void BM_CliCorpusBatch(benchmark::State& state) {
    const std::vector<fs::path> corpus = CorpusFiles();
    if (corpus.empty()) {
        state.SkipWithError("no shared corpus");
        return;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("tarsik-cli-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path database = dir / "Signs.txt";
    const fs::path list = dir / "files.txt";
    std::ofstream(database, std::ios::binary) << SyntheticDatabase(5000);
    {
        std::ofstream out(list);
        for (int copy = 0; copy < state.range(0); ++copy)
            for (const fs::path& file : corpus) out << file.string() << '\n';
    }
    const auto files = static_cast<std::int64_t>(corpus.size()) * state.range(0);

    long maxRss = 0;
    for (auto _ : state) {
        const TRun run = RunCli(list, database);
        state.SetIterationTime(run.Seconds);
        maxRss = std::max(maxRss, run.MaxRssKb);
    }
    state.SetItemsProcessed(files * static_cast<std::int64_t>(state.iterations()));
    state.counters["files"] = static_cast<double>(files);
    state.counters["peak_rss_kb"] = static_cast<double>(maxRss);
    fs::remove_all(dir);
}
BENCHMARK(BM_CliCorpusBatch)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// One file, then 10,000, against a database of 1,000,000 real-shaped lines, each beside the same
// run against an empty database, so that what the rest of each report costs (reading, hashing,
// writing) falls out: `ratio` is the batch's identification against one file's, which a batch
// that reads its database once should keep to a few times. The four runs take turns in every
// iteration, so that a busy machine weighs on both sides alike; the figures are medians. The
// files are the corpus's files under 16 KB, listed again and again: real entry-point code, and
// figures that are those of the database rather than of large reports. Peak memory is the big
// batch's, beside the database's size.
void BM_CliBigDatabase(benchmark::State& state) {
    std::vector<fs::path> programs;
    for (const fs::path& file : CorpusFiles()) {
        std::error_code error;
        if (fs::file_size(file, error) < 16 * 1024 && !error) programs.push_back(file);
    }
    if (programs.empty()) {
        state.SkipWithError("no shared corpus");
        return;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("tarsik-cli-big-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path big = dir / "Signs.txt";
    const fs::path empty = dir / "Empty.txt";
    const fs::path list = dir / "files.txt";
    tarsik::bench::WriteRealShapedDatabase(big.string(), static_cast<std::size_t>(state.range(0)));
    std::ofstream(empty, std::ios::binary).flush();
    const auto files = static_cast<std::size_t>(state.range(1));
    {
        std::ofstream out(list);
        for (std::size_t i = 0; i < files; ++i)
            out << programs[i % programs.size()].string() << '\n';
    }
    std::vector<double> one, oneEmpty, batch, batchEmpty;
    std::vector<double> oneCpu, oneEmptyCpu, batchCpu, batchEmptyCpu;
    long maxRss = 0;
    for (auto _ : state) {
        const TRun runs[] = {RunCli(list, big, programs.front()),
                             RunCli(list, empty, programs.front()), RunCli(list, big),
                             RunCli(list, empty)};
        for (const TRun& run : runs)
            if (run.Seconds < 0) state.SkipWithError("tarsik-cli failed");
        one.push_back(runs[0].Seconds);
        oneEmpty.push_back(runs[1].Seconds);
        batch.push_back(runs[2].Seconds);
        batchEmpty.push_back(runs[3].Seconds);
        oneCpu.push_back(runs[0].CpuSeconds);
        oneEmptyCpu.push_back(runs[1].CpuSeconds);
        batchCpu.push_back(runs[2].CpuSeconds);
        batchEmptyCpu.push_back(runs[3].CpuSeconds);
        maxRss = std::max(maxRss, runs[2].MaxRssKb);
        state.SetIterationTime(runs[2].Seconds);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    const double oneId = median(one) - median(oneEmpty);
    const double batchId = median(batch) - median(batchEmpty);
    state.counters["one_ms"] = 1000 * median(one);
    state.counters["one_empty_ms"] = 1000 * median(oneEmpty);
    state.counters["batch_ms"] = 1000 * median(batch);
    state.counters["batch_empty_ms"] = 1000 * median(batchEmpty);
    state.counters["ratio"] = oneId > 0 ? batchId / oneId : 0;
    // The same in processor time, which a busy machine disturbs less.
    const double oneIdCpu = median(oneCpu) - median(oneEmptyCpu);
    const double batchIdCpu = median(batchCpu) - median(batchEmptyCpu);
    state.counters["ratio_cpu"] = oneIdCpu > 0 ? batchIdCpu / oneIdCpu : 0;
    state.counters["files"] = static_cast<double>(files);
    state.counters["database_kb"] = static_cast<double>(fs::file_size(big) / 1024);
    state.counters["peak_rss_kb"] = static_cast<double>(maxRss);
    fs::remove_all(dir);
}
BENCHMARK(BM_CliBigDatabase)
    ->Args({1'000'000, 10'000})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
