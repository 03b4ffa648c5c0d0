// What the structural detections add to a batch: each file opened, inspected, hashed and measured
// (the content pass) as tarsik-cli does it, with and without the detections, over the shared
// corpus and over the committed sample programs. Compare the two figures of each set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "facts/Content.h"
#include "inspection/detections/Detections.h"
#include "inspection/image/ImageReport.h"
#include "platform/InspectedFile.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(dir, error)) return files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() != ".tsv" &&
            entry.path().extension() != ".md")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

void Batch(benchmark::State& state, const fs::path& dir, bool detections) {
    const std::vector<fs::path> files = FilesIn(dir);
    if (files.empty()) {
        state.SkipWithError("no files");
        return;
    }
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const fs::path& path : files) {
            std::error_code error;
            const auto file = tarsik::platform::TInspectedFile::Open(path, error);
            if (!file) continue;
            const tarsik::TImageReport report = tarsik::InspectImage(*file);
            auto content = tarsik::facts::MeasureContent(*file, report);
            if (detections && content)
                benchmark::DoNotOptimize(tarsik::Detect(*file, report, content->Entropy.Sections));
            benchmark::DoNotOptimize(content);
            bytes += static_cast<std::int64_t>(file->Size());
        }
    }
    state.SetBytesProcessed(bytes);
    state.counters["files"] = static_cast<double>(files.size());
}

const fs::path Corpus = fs::path(TARSIK_SHARED_DIR) / "corpus";
const fs::path Samples = TARSIK_SAMPLES_DIR;

void BM_CorpusBatch(benchmark::State& state) { Batch(state, Corpus, false); }
void BM_CorpusBatchWithDetections(benchmark::State& state) { Batch(state, Corpus, true); }
void BM_SamplesBatch(benchmark::State& state) { Batch(state, Samples, false); }
void BM_SamplesBatchWithDetections(benchmark::State& state) { Batch(state, Samples, true); }
BENCHMARK(BM_CorpusBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusBatchWithDetections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplesBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplesBatchWithDetections)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
