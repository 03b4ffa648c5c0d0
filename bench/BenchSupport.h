#pragma once
// What several benchmark programs need: deterministic numbers for synthetic databases, and a
// measured run of a whole program as a script would start it. POSIX only, like the benchmarks.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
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

// One database line shaped like the lines of real entry-point databases: runs of fixed bytes with
// wildcards between them, drawn from the bytes start-up code is made of. The shape follows what a
// real database of some 3,700 lines shows: the longest fixed run is 16 bytes or more in 55% of the
// lines, 4 to 15 in 39%, shorter in 6%; the last run is a single byte in 11% of the lines and two
// in 6%, most often one of E9 00 C3 FF E8, bytes that code holds at many places; patterns are
// some 10 to 120 bytes long. Its digits are drawn afresh for every line, so that lines repeat the
// shapes and not the bytes, and a file matches hardly any.
inline std::string RealShapedLine(std::size_t number, TRandom& random) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    // Bytes frequent in start-up code: opcodes, ModRM bytes, zeros of addresses.
    static constexpr std::array<unsigned, 24> Common{
        0x00, 0xFF, 0x8B, 0xE8, 0xE9, 0x55, 0x89, 0x83, 0xC3, 0x6A, 0x68, 0x50,
        0x0F, 0x85, 0x74, 0x75, 0xEB, 0x33, 0xC0, 0x45, 0xEC, 0x5D, 0x60, 0x90};
    static constexpr std::array<unsigned, 5> CommonLast{0xE9, 0x00, 0xC3, 0xFF, 0xE8};
    std::string pattern;
    const auto fixedRun = [&](std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned byte =
                random.Next(2) == 0 ? Common[random.Next(Common.size())] : random.Next(256);
            pattern += Hex[byte >> 4];
            pattern += Hex[byte & 0xF];
        }
    };
    const auto gap = [&] { pattern.append(2 * (1 + random.Next(4)), ':'); };

    const unsigned shape = random.Next(100);
    const std::size_t longest = shape < 55   ? 16 + random.Next(33)
                                : shape < 94 ? 4 + random.Next(12)
                                             : 1 + random.Next(3);
    const unsigned lastKind = random.Next(100);
    const std::size_t lastLength = lastKind < 11 ? 1
                                   : lastKind < 17
                                       ? 2
                                       : std::min<std::size_t>(longest, 3 + random.Next(6));
    // Some long lines are their longest run alone; the others have shorter runs after it, more of
    // them the shorter their longest run, so that no line is only a few bytes long.
    fixedRun(longest);
    if (longest < 8 || lastLength < longest || random.Next(3) != 0) {
        for (auto runs = random.Next(5) + (longest < 4 ? 4 : 0); runs > 0; --runs) {
            gap();
            fixedRun(1 + random.Next(static_cast<unsigned>(std::min<std::size_t>(longest, 6))));
        }
        gap();
        fixedRun(lastLength - 1);
        const unsigned last =
            lastLength <= 2 ? CommonLast[random.Next(CommonLast.size())] : random.Next(256);
        pattern += Hex[last >> 4];
        pattern += Hex[last & 0xF];
    }
    return "[Packer " + std::to_string(number) + " v" + std::to_string(number % 10) + "." +
           std::to_string(number % 100) + " -> Some Author=" + pattern + "]\r\n";
}

// Writes `lines` real-shaped lines to a file, in small pieces, so that making a large database
// does not raise a benchmark's peak memory.
inline void WriteRealShapedDatabase(const std::string& path, std::size_t lines) {
    std::ofstream out(path, std::ios::binary);
    TRandom random;
    std::string chunk;
    for (std::size_t line = 0; line < lines; ++line) {
        chunk += RealShapedLine(line, random);
        if (chunk.size() > 64 * 1024) {
            out << chunk;
            chunk.clear();
        }
    }
    out << chunk;
}

struct TRun {
    double Seconds = -1;    // wall time; -1 when the program could not run or did not exit 0
    double CpuSeconds = 0;  // user and system: fairer than wall time on a busy machine
    long MaxRssKb = 0;
    bool TimedOut = false;  // ended by the time limit it was given
};

// Runs args[0] (looked up on PATH) with its standard output thrown away and, when stdinFile is
// given, its standard input read from that file. A time limit is an alarm set before the program
// starts, which the program keeps across exec.
inline TRun RunMeasured(const std::vector<std::string>& args, const std::string& stdinFile = {},
                        unsigned timeLimitSeconds = 0) {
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
        if (timeLimitSeconds != 0) ::alarm(timeLimitSeconds);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) < 0) return {};
    TRun run;
    run.TimedOut = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        run.Seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.MaxRssKb = usage.ru_maxrss;
    run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

}  // namespace tarsik::bench
