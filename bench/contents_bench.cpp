// The contents window on a 100 MB file (a sample program padded with overlay): the time from a
// click on the main window's "+" to a filled Imports tab, and the longest time the main window's
// event loop is kept from running while the file is hashed (the gap between ticks of a 1 ms
// timer on the user-interface thread).
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Contents.h"
#include "peunit.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t FileSize = 100'000'000;

// A sample program with overlay up to FileSize, made once.
fs::path LargeFile() {
    static const fs::path path = [] {
        const fs::path sample = fs::path(TARSIK_SAMPLES_DIR) / "gcc-x86-64-console-O2.exe";
        const fs::path made = fs::temp_directory_path() / "tarsik-contents-bench.exe";
        fs::copy_file(sample, made, fs::copy_options::overwrite_existing);
        std::ofstream out(made, std::ios::binary | std::ios::app);
        std::vector<char> block(1 << 20);
        std::uint64_t state = 42;
        for (char& c : block) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            c = static_cast<char>(state >> 56);
        }
        for (std::uint64_t left = FileSize - fs::file_size(sample); left > 0;) {
            const auto n =
                static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
            out.write(block.data(), n);
            left -= static_cast<std::uint64_t>(n);
        }
        return made;
    }();
    return path;
}

// The main window with the file inspected, as after a click on "...".
std::unique_ptr<TMainForm> InspectedWindow(const fs::path& file) {
    TFormServices& services = FormServices();
    services.ChooseFile = [file](QFileDialog&) {
        return std::optional<QString>(QString::fromStdString(file.string()));
    };
    services.TakeInstanceLock = [] { return tarsik::platform::TInstanceLockResult::Acquired; };
    services.HandOverChannel = [] { return std::optional<QString>(); };
    auto main = std::make_unique<TMainForm>();
    main->show();
    main->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    return main;
}

void ClickToImportsTab(benchmark::State& state) {
    const fs::path file = LargeFile();
    for (auto _ : state) {
        auto main = InspectedWindow(file);
        QElapsedTimer clock;
        clock.start();
        main->findChild<QPushButton*>(QStringLiteral("contentsBtn"))->click();
        QSignalSpy shown(ContentsForm, &TContentsForm::StructureShown);
        shown.wait(60000);
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        main.reset();  // cancels the hashing and waits for it
    }
}
BENCHMARK(ClickToImportsTab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void HashingEventLoopGap(benchmark::State& state) {
    const fs::path file = LargeFile();
    double longestGapMs = 0;
    for (auto _ : state) {
        auto main = InspectedWindow(file);
        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 longest = 0;
        QTimer ticks;
        ticks.setInterval(1);
        bool hashing = false;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (hashing) longest = std::max(longest, now - lastTick);
            lastTick = now;
        });
        clock.start();
        ticks.start();
        main->findChild<QPushButton*>(QStringLiteral("contentsBtn"))->click();
        // From the moment the window shows its first facts, the pass over the bytes runs.
        QObject::connect(ContentsForm, &TContentsForm::StructureShown, [&] {
            hashing = true;
            lastTick = clock.nsecsElapsed();
        });
        QSignalSpy ended(ContentsForm, &TContentsForm::ContentEnded);
        ended.wait(120000);
        ticks.stop();
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        longestGapMs = std::max(longestGapMs, static_cast<double>(longest) / 1e6);
        main.reset();
    }
    state.counters["longest_gap_ms"] = longestGapMs;
}
BENCHMARK(HashingEventLoopGap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same timer with nothing else to do, for as long as the hashing takes: on a loaded machine
// the system's scheduler alone keeps it waiting now and then.
void IdleEventLoopGap(benchmark::State& state) {
    double longestGapMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 longest = 0;
        QTimer ticks;
        ticks.setInterval(1);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - lastTick);
            lastTick = now;
        });
        clock.start();
        ticks.start();
        QTest::qWait(400);
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        longestGapMs = std::max(longestGapMs, static_cast<double>(longest) / 1e6);
    }
    state.counters["longest_gap_ms"] = longestGapMs;
}
BENCHMARK(IdleEventLoopGap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove(fs::temp_directory_path() / "tarsik-contents-bench.exe", ignored);
    return 0;
}
