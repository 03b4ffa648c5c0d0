// Looking inside a 1 GB file (the sample programs repeated, so that it has code and strings as a
// real one has): its strings against the content pass alone, and the Bytes tab's hex view opened
// and sent to the end, and the longest frame while paging through it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "HexView.h"
#include "facts/Content.h"
#include "inspection/image/ImageReport.h"
#include "inspection/strings/Strings.h"
#include "platform/InspectedFile.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t FileSize = 1'000'000'000;

fs::path LargeFile() {
    static const fs::path path = [] {
        const fs::path made = fs::temp_directory_path() / "tarsik-look-inside-bench.exe";
        if (fs::exists(made) && fs::file_size(made) == FileSize) return made;
        std::vector<char> block;
        const fs::path first = fs::path(TARSIK_SAMPLES_DIR) / "gcc-x86-64-console-O2.exe";
        for (const auto& entry : fs::directory_iterator(TARSIK_SAMPLES_DIR)) {
            std::ifstream in(entry.path(), std::ios::binary);
            block.insert(block.end(), std::istreambuf_iterator<char>(in), {});
        }
        std::ofstream out(made, std::ios::binary | std::ios::trunc);
        {
            std::ifstream in(first, std::ios::binary);
            out << in.rdbuf();
        }
        for (std::uint64_t left = FileSize - fs::file_size(first); left > 0;) {
            const auto n =
                static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
            out.write(block.data(), n);
            left -= static_cast<std::uint64_t>(n);
        }
        return made;
    }();
    return path;
}

std::unique_ptr<tarsik::platform::TInspectedFile> Open() {
    std::error_code error;
    return tarsik::platform::TInspectedFile::Open(LargeFile(), error);
}

long MaxResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void ContentPass(benchmark::State& state) {
    const auto file = Open();
    const tarsik::TImageReport report = tarsik::InspectImage(*file);
    for (auto _ : state) benchmark::DoNotOptimize(tarsik::facts::MeasureContent(*file, report));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(FileSize));
}
BENCHMARK(ContentPass)->Unit(benchmark::kMillisecond)->Iterations(2);

// Every string kept, as the tab keeps them, up to the cap.
void Strings(benchmark::State& state) {
    const auto file = Open();
    const tarsik::TImageReport report = tarsik::InspectImage(*file);
    const long before = MaxResidentKb();
    std::size_t found = 0;
    bool capped = false;
    for (auto _ : state) {
        std::vector<tarsik::TFoundString> kept;
        const auto end = tarsik::ScanStrings(*file, report, {}, [&](tarsik::TFoundString&& s) {
            kept.push_back(std::move(s));
            return true;
        });
        found = end.Count;
        capped = end.CapReached;
    }
    state.counters["strings"] = static_cast<double>(found);
    state.counters["cap_reached"] = capped ? 1 : 0;
    state.counters["peak_rss_growth_MB"] = static_cast<double>(MaxResidentKb() - before) / 1024;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(FileSize));
}
BENCHMARK(Strings)->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole file scanned, the cap set past what it holds: the time of the scan itself.
void StringsUncapped(benchmark::State& state) {
    const auto file = Open();
    const tarsik::TImageReport report = tarsik::InspectImage(*file);
    std::size_t found = 0;
    for (auto _ : state)
        found = tarsik::ScanStrings(*file, report, {.MaxStrings = SIZE_MAX},
                                    [](tarsik::TFoundString&&) { return true; })
                    .Count;
    state.counters["strings"] = static_cast<double>(found);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(FileSize));
}
BENCHMARK(StringsUncapped)->Unit(benchmark::kMillisecond)->Iterations(2);

void HexOpenAndJumpToEnd(benchmark::State& state) {
    THexView view;
    view.resize(800, 600);
    view.show();
    const QString path = QString::fromStdString(LargeFile().string());
    for (auto _ : state) {
        view.ShowFile(path);
        view.GoToOffset(FileSize - 1);
        // Drawn into a pixmap: the offscreen platform may skip a repaint of a window it shows
        // nowhere.
        benchmark::DoNotOptimize(view.Area()->viewport()->grab());
    }
}
BENCHMARK(HexOpenAndJumpToEnd)->Unit(benchmark::kMillisecond);

// Paging through the file: page-down steps and jumps of the scroll bar to places all over it,
// each drawn; the longest frame is what a user feels.
void HexScrollFrames(benchmark::State& state) {
    THexView view;
    view.resize(800, 600);
    view.show();
    view.ShowFile(QString::fromStdString(LargeFile().string()));
    QScrollBar* bar = view.Area()->verticalScrollBar();
    std::mt19937 random(7);
    qint64 longest = 0;
    for (auto _ : state) {
        QElapsedTimer frame;
        frame.start();
        if (random() % 2 == 0)
            bar->setValue(bar->value() + bar->pageStep());
        else
            bar->setValue(static_cast<int>(random() % static_cast<unsigned>(bar->maximum())));
        benchmark::DoNotOptimize(view.Area()->viewport()->grab());
        longest = std::max(longest, frame.nsecsElapsed());
    }
    state.counters["longest_frame_ms"] = static_cast<double>(longest) / 1e6;
}
BENCHMARK(HexScrollFrames)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove(LargeFile());
    return 0;
}
