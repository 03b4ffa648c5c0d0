// The database linter on databases of a given size (100 MB by default), each of a shape that once
// made it slow or that a hostile author might choose: it must stay near-linear whatever the shape.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "BenchSupport.h"
#include "inspection/signatures/SignatureLint.h"
#include "inspection/text/DisplayForms.h"
#include "platform/SignatureDatabase.h"

namespace {

using TRandom = tarsik::bench::TRandom;

using TLineMaker = std::function<std::string(std::size_t index, TRandom& random)>;

// Patterns of about 990 characters with a wildcard every fourth one: no run of four digits.
std::string WildcardEveryFourth(std::size_t, TRandom& random) {
    std::string line = "[Entry=";
    for (std::size_t i = 0; i < 990; ++i)
        line += i % 4 == 3 ? ':' : tarsik::HexDigit(random.Next(16));
    return line + "]";
}

// Entries of the usual kind: a name and 20 to 80 digits with some wildcard bytes.
std::string UsualEntries(std::size_t index, TRandom& random) {
    std::string pattern;
    const unsigned length = 20 + random.Next(60);
    while (pattern.size() < length)
        pattern += random.Next(8) == 0 ? std::string("::")
                                       : std::string{tarsik::HexDigit(random.Next(16)),
                                                     tarsik::HexDigit(random.Next(16))};
    return "[Packer " + std::to_string(index) + " -> Maker=" + pattern + "]";
}

// Long patterns that ask for the same digit almost everywhere, one digit apart: every key is
// shared by many, the shape that would make an index degrade to comparing with every line.
std::string SharedKeys(std::size_t index, TRandom& random) {
    std::string pattern;
    for (std::size_t i = 0; i < 495; ++i) pattern += "0:";
    pattern[2 * (index % 495)] = tarsik::HexDigit(1 + random.Next(15));
    return "[S=" + pattern + "]";
}

// Short patterns with wildcards between single digits.
std::string ShortWildcards(std::size_t, TRandom& random) {
    std::string pattern;
    for (int i = 0; i < 6; ++i) pattern += std::string{tarsik::HexDigit(random.Next(16)), ':'};
    return "[W=" + pattern + "]";
}

// Blank lines: one finding each.
std::string Blank(std::size_t, TRandom&) { return {}; }

std::int64_t PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_LintDatabase(benchmark::State& state, const TLineMaker& make) {
    const auto megabytes = static_cast<std::uintmax_t>(state.range(0));
    const auto path = std::filesystem::temp_directory_path() /
                      ("tarsik-lint-bench-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(path, std::ios::binary);
        TRandom random;
        std::string chunk;
        std::uintmax_t written = 0;
        for (std::size_t index = 0; written < megabytes * 1000 * 1000; ++index) {
            chunk += make(index, random) + "\r\n";
            if (chunk.size() > 64 * 1024) {
                out << chunk;
                written += chunk.size();
                chunk.clear();
            }
        }
        out << chunk;
    }
    std::size_t findings = 0;
    for (auto _ : state) {
        findings = 0;
        const auto stream = tarsik::platform::OpenDatabase(path);
        tarsik::LintDatabase(*stream, [&findings](const tarsik::TLintFinding&) { ++findings; });
    }
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
    state.counters["findings"] = static_cast<double>(findings);
    state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKiB());
}

// The size in MB is the argument; one run each, since every run reads the whole database.
BENCHMARK_CAPTURE(BM_LintDatabase, wildcard_every_fourth, WildcardEveryFourth)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LintDatabase, usual_entries, UsualEntries)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LintDatabase, shared_keys, SharedKeys)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LintDatabase, short_wildcards, ShortWildcards)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LintDatabase, blank_lines, Blank)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
