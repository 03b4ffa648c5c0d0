// Start-up: the time from process start to the first paint of the main window, for tarsik and for
// a minimal Qt Widgets program showing one label in a window of the same size, alternated in one
// run under an X server of the benchmark's own (Xvfb), so that both meet the same machine.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An Xvfb of our own on a free display; DISPLAY names it while it runs.
class TXvfb {
public:
    TXvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~TXvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;

    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct TStart {
    double Seconds = -1;    // wall time; -1 when the program printed no first paint
    double CpuSeconds = 0;  // user and system: steadier than wall time on a busy machine
};

// Runs program until its first paint; the time from just before the fork to the timestamp it
// prints then, and the processor time it took until then.
TStart StartToFirstPaint(const char* program) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[64];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) < 0) return {};
    if (out.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const std::chrono::steady_clock::time_point painted{std::chrono::nanoseconds(std::stoll(out))};
    TStart run;
    run.Seconds = std::chrono::duration<double>(painted - start).count();
    run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_StartupToFirstPaint(benchmark::State& state) {
    TXvfb xvfb;
    if (xvfb.Display().empty()) {
        state.SkipWithError("Xvfb could not be started (apt-get install xvfb)");
        return;
    }
    // A runtime folder of the run's own: no running Tarsik of the user meets these.
    const fs::path runtime =
        fs::temp_directory_path() / ("tarsik-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("TARSIK_FIRST_PAINT_EXIT", "1", 1);

    // Warm the caches once, so that the first program measured is not the one that loads Qt.
    StartToFirstPaint(TARSIK_MINIMAL_PATH);
    StartToFirstPaint(TARSIK_GUI_PATH);
    std::vector<double> tarsik, floor, tarsikCpu, floorCpu;
    for (auto _ : state) {
        const TStart minimal = StartToFirstPaint(TARSIK_MINIMAL_PATH);
        const TStart ours = StartToFirstPaint(TARSIK_GUI_PATH);
        if (minimal.Seconds < 0 || ours.Seconds < 0) {
            state.SkipWithError("a program did not report its first paint");
            break;
        }
        floor.push_back(minimal.Seconds);
        tarsik.push_back(ours.Seconds);
        floorCpu.push_back(minimal.CpuSeconds);
        tarsikCpu.push_back(ours.CpuSeconds);
        state.SetIterationTime(ours.Seconds);
    }
    ::unsetenv("TARSIK_FIRST_PAINT_EXIT");
    fs::remove_all(runtime);
    const double tarsikMs = Median(tarsik) * 1000, floorMs = Median(floor) * 1000;
    state.counters["tarsik_ms"] = tarsikMs;
    state.counters["minimal_ms"] = floorMs;
    state.counters["ratio"] = floorMs > 0 ? tarsikMs / floorMs : 0;
    const double tarsikCpuMs = Median(tarsikCpu) * 1000, floorCpuMs = Median(floorCpu) * 1000;
    state.counters["tarsik_cpu_ms"] = tarsikCpuMs;
    state.counters["minimal_cpu_ms"] = floorCpuMs;
    state.counters["cpu_ratio"] = floorCpuMs > 0 ? tarsikCpuMs / floorCpuMs : 0;
}
BENCHMARK(BM_StartupToFirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
