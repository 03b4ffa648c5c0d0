#pragma once
// What several benchmark programs need: deterministic numbers for synthetic databases, and a
// measured run of a whole program as a script would start it. POSIX only, like the benchmarks.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarsik::bench {

// The same numbers on every run, so that every run measures the same database.
class TRandom {
public:
    unsigned Next(unsigned bound) {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<unsigned>((state_ >> 33) % bound);
    }

private:
    std::uint64_t state_ = 42;
};

struct TRun {
    double Seconds = -1;    // wall time; -1 when the program could not run or did not exit 0
    double CpuSeconds = 0;  // user and system: fairer than wall time on a busy machine
    long MaxRssKb = 0;
};

// Runs args[0] (looked up on PATH) with its standard output thrown away and, when stdinFile is
// given, its standard input read from that file.
inline TRun RunMeasured(const std::vector<std::string>& args, const std::string& stdinFile = {}) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0) ::_exit(127);
        if (!stdinFile.empty()) {
            const int in = ::open(stdinFile.c_str(), O_RDONLY);
            if (in < 0 || ::dup2(in, 0) < 0) ::_exit(127);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) < 0) return {};
    TRun run;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        run.Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.MaxRssKb = usage.ru_maxrss;
    run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

}  // namespace tarsik::bench
