// tarsik-cli over the shared corpus: files per second, and the program's peak memory for batches
// of 1, 4 and 16 times the corpus, which must not grow with the number of files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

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

// Lines of the shape real databases have: a name with version and author, then some 64 bytes of
// pattern starting with common entry-point code, with wildcards over addresses. None can match:
// each carries a run of bytes no compiler emits at an entry point.
std::string SyntheticDatabase(int lines) {
    static const char* const Starts[] = {"558BEC6AFF68",   "60E8000000005D", "E8::::::::E9",
                                         "833D::::::::00", "64A100000000",   "EB10"};
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::mt19937 random(20240601);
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
        text += "[Packer " + std::to_string(i) + " v" + std::to_string(i % 10) + "." +
                std::to_string(i % 100) + " -> Some Author=" + pattern + "]\r\n";
    }
    return text;
}

struct TRun {
    double Seconds = 0;
    long MaxRssKb = 0;
};

TRun RunCli(const fs::path& listFile, const fs::path& database) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open(listFile.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0 || ::dup2(in, 0) < 0 || ::dup2(null, 1) < 0) ::_exit(127);
        ::execl(TARSIK_CLI_PATH, TARSIK_CLI_PATH, "--json", "--db", database.c_str(), "-",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    TRun run;
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.MaxRssKb = usage.ru_maxrss;
    return run;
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

BENCHMARK_MAIN();
