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

// One file, then 10,000, against a database of 1,000,000 lines: a batch reads the database once,
// so it should cost a few times one file, and its peak memory should stay below the database's
// size. The files are 100 small DOS programs with entry bytes of their own, each listed 100 times,
// so that the figures are those of the database and not of large reports. The same 10,000 files
// against an empty database show what the rest of each report costs.
void BM_CliBigDatabase(benchmark::State& state) {
    const fs::path dir =
        fs::temp_directory_path() / ("tarsik-cli-big-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path database = dir / "Signs.txt";
    const fs::path list = dir / "files.txt";
    {
        std::ofstream out(database, std::ios::binary);
        for (int part = 0; part < state.range(1) / 10'000; ++part)
            out << SyntheticDatabase(10'000, static_cast<unsigned>(part), part * 10'000);
    }
    std::mt19937 random(7);
    std::vector<fs::path> programs;
    for (int i = 0; i < 100; ++i) {
        std::string bytes = "MZ";
        for (int b = 0; b < 1022; ++b) bytes += static_cast<char>(random() % 256);
        programs.push_back(dir / ("program" + std::to_string(i) + ".exe"));
        std::ofstream(programs.back(), std::ios::binary) << bytes;
    }
    const auto files = static_cast<std::size_t>(state.range(0));
    {
        std::ofstream out(list);
        for (std::size_t i = 0; i < files; ++i)
            out << programs[i % programs.size()].string() << '\n';
    }
    long maxRss = 0;
    for (auto _ : state) {
        const TRun run = RunCli(list, database, files == 1 ? programs.front() : fs::path());
        state.SetIterationTime(run.Seconds);
        maxRss = std::max(maxRss, run.MaxRssKb);
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["database_kb"] = static_cast<double>(fs::file_size(database) / 1024);
    state.counters["peak_rss_kb"] = static_cast<double>(maxRss);
    fs::remove_all(dir);
}
BENCHMARK(BM_CliBigDatabase)
    ->Args({1, 1'000'000})
    ->Args({10'000, 1'000'000})
    ->Args({10'000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
