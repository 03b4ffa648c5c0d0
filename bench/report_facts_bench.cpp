// A batch over the shared corpus (less its file of 65,535 sections) as tarsik-cli inspects each
// file: the headers and the one pass for hashes, entropy and overlay, with and without what the
// directories and the Rich header hold, in one run, so that the cost of those facts shows as the
// ratio of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "cli/Report.h"
#include "inspection/image/ImageReport.h"
#include "platform/Content.h"
#include "platform/InspectedFile.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(TARSIK_SHARED_DIR) / "corpus";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (entry.is_regular_file() && entry.path().filename() != "65535sects.exe")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

void InspectBatch(benchmark::State& state, bool withDirectories) {
    const std::vector<fs::path> files = CorpusFiles();
    if (files.empty()) {
        state.SkipWithError("no shared corpus");
        return;
    }
    for (auto _ : state) {
        for (const fs::path& path : files) {
            std::error_code error;
            const auto file = tarsik::platform::TInspectedFile::Open(path, error);
            if (!file) continue;
            tarsik::cli::TFileFacts facts;
            facts.Report = tarsik::InspectImage(*file);
            std::optional<tarsik::platform::TAuthenticodeRequest> authenticode;
            if (withDirectories) {
                tarsik::cli::GatherFacts(*file, facts);
                authenticode = tarsik::cli::AuthenticodeRequestOf(facts);
            }
            benchmark::DoNotOptimize(
                tarsik::platform::MeasureContent(*file, facts.Report, authenticode));
            benchmark::DoNotOptimize(facts);
        }
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<benchmark::IterationCount>(files.size()));
}

void BM_CorpusWithoutDirectories(benchmark::State& state) { InspectBatch(state, false); }
void BM_CorpusWithDirectories(benchmark::State& state) { InspectBatch(state, true); }
BENCHMARK(BM_CorpusWithoutDirectories)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CorpusWithDirectories)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
