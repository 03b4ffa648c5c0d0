// tarsik-cli --json --all on each crafted worst case of bench/WorstCases.h, beside sha256sum on
// the same file: a file's cost must follow its size, whatever its tables claim. Each run is
// stopped after a minute; a stopped run reports its time as -1 and timed_out 1.
//   bench_worst_case [benchmark options]      measures every shape
//   bench_worst_case --write DIR              only writes the shapes to DIR, one file each
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "tests/support/WorstCases.h"

namespace {

using tarsik::bench::RunMeasured;
using tarsik::bench::TRun;
namespace fs = std::filesystem;

constexpr unsigned TimeLimitSeconds = 60;

std::string Write(const fs::path& dir, const tarsik::worstcase::TShape& shape) {
    const fs::path path = dir / (shape.Name + ".exe");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(shape.Bytes.data()),
               static_cast<std::streamsize>(shape.Bytes.size()));
    return path.string();
}

void BM_WorstCase(benchmark::State& state, const tarsik::worstcase::TShape& shape) {
    const fs::path dir =
        fs::temp_directory_path() / ("tarsik-worst-case-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = Write(dir, shape);
    const std::string database = (dir / "Signs.txt").string();
    std::ofstream(database) << "[Nothing=FFFF]\n";

    double cliTotal = 0;
    double sumTotal = 0;
    double cliCpu = 0;
    double sumCpu = 0;
    long maxRss = 0;
    bool anyTimedOut = false;
    for (auto _ : state) {
        const TRun sum = RunMeasured({"sha256sum", file}, {}, TimeLimitSeconds);
        const TRun cli = RunMeasured({TARSIK_CLI_PATH, "--json", "--all", "--db", database, file},
                                     {}, TimeLimitSeconds);
        const bool timedOut = sum.TimedOut || cli.TimedOut;
        maxRss = std::max(maxRss, cli.MaxRssKb);
        if (timedOut || cli.Seconds < 0 || sum.Seconds < 0) {
            anyTimedOut = timedOut;
            cliTotal = -1;
            state.SetIterationTime(TimeLimitSeconds);
            break;
        }
        state.SetIterationTime(cli.Seconds);
        cliTotal += cli.Seconds;
        sumTotal += sum.Seconds;
        cliCpu += cli.CpuSeconds;
        sumCpu += sum.CpuSeconds;
    }
    const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["file_kb"] = static_cast<double>(shape.Bytes.size()) / 1024;
    state.counters["cli_s"] = cliTotal < 0 ? -1 : cliTotal / n;
    state.counters["sha256sum_s"] = sumTotal / n;
    // User and system time: fairer than wall time on a busy machine.
    state.counters["cli_cpu_s"] = cliTotal < 0 ? -1 : cliCpu / n;
    state.counters["sha256sum_cpu_s"] = sumCpu / n;
    state.counters["cli_peak_rss_mb"] = static_cast<double>(maxRss) / 1024;
    state.counters["timed_out"] = anyTimedOut ? 1 : 0;
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<tarsik::worstcase::TShape> shapes = tarsik::worstcase::AllShapes();
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        fs::create_directories(argv[2]);
        for (const auto& shape : shapes) Write(argv[2], shape);
        return 0;
    }
    for (const auto& shape : shapes)
        benchmark::RegisterBenchmark(("BM_WorstCase/" + shape.Name).c_str(), BM_WorstCase, shape)
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
