// What the structural detections add to a batch: each file opened, inspected, hashed and measured
// (the content pass) as tarsik-cli does it, with and without the detections, over the shared
// corpus and over the committed sample programs. Compare the two figures of each set. The
// "WithReaders" pair also runs the directory readers the report runs, and hands their results to
// the detections as tarsik-cli does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "facts/Content.h"
#include "inspection/detections/Detections.h"
#include "inspection/directories/Clr.h"
#include "inspection/directories/Debug.h"
#include "inspection/directories/Imports.h"
#include "inspection/directories/Resources.h"
#include "inspection/image/ImageContext.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RichHeader.h"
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

// The readers whose results the detections take.
struct TRead {
    tarsik::TImports Imports;
    tarsik::TResources Resources;
    tarsik::TRead<tarsik::TManifest> Manifest;
    tarsik::TRead<tarsik::TVersionInfo> VersionInfo;
    tarsik::TRead<tarsik::TClrHeader> Clr;
    std::optional<tarsik::TRichHeader> Rich;
    tarsik::TDebugDirectory Debug;
};

TRead ReadDirectories(const tarsik::TFileSource& file, const tarsik::TImageReport& report) {
    TRead read;
    const tarsik::TImageContext image(file, report);
    read.Rich = tarsik::ReadRichHeader(image.File(), image.ELfanew());
    if (report.Stage != tarsik::TInspectStage::PeImage) return read;
    read.Imports = tarsik::ReadImports(image).ValueOrEmpty();
    read.Resources = tarsik::ReadResources(image).ValueOrEmpty();
    read.Manifest = tarsik::ReadManifest(image, read.Resources);
    read.VersionInfo = tarsik::ReadVersionInfo(image, read.Resources);
    read.Clr = tarsik::ReadClrHeader(image);
    read.Debug = tarsik::ReadDebugDirectory(image).ValueOrEmpty();
    return read;
}

void Batch(benchmark::State& state, const fs::path& dir, bool detections, bool readers = false) {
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
            std::optional<TRead> read;
            if (readers) read = ReadDirectories(*file, report);
            if (detections && content) {
                tarsik::TReaderResults given;
                if (read)
                    given = {.Imports = &read->Imports,
                             .Resources = &read->Resources,
                             .Manifest = &read->Manifest,
                             .VersionInfo = &read->VersionInfo,
                             .Clr = &read->Clr,
                             .Rich = &read->Rich,
                             .Debug = &read->Debug};
                benchmark::DoNotOptimize(
                    tarsik::Detect(*file, report, content->Entropy.Sections, given));
            }
            benchmark::DoNotOptimize(read);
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
void BM_CorpusBatchWithReaders(benchmark::State& state) { Batch(state, Corpus, false, true); }
void BM_CorpusBatchWithReadersAndDetections(benchmark::State& state) {
    Batch(state, Corpus, true, true);
}
void BM_SamplesBatchWithReaders(benchmark::State& state) { Batch(state, Samples, false, true); }
void BM_SamplesBatchWithReadersAndDetections(benchmark::State& state) {
    Batch(state, Samples, true, true);
}
BENCHMARK(BM_CorpusBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusBatchWithDetections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplesBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplesBatchWithDetections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusBatchWithReaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusBatchWithReadersAndDetections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplesBatchWithReaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplesBatchWithReadersAndDetections)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
