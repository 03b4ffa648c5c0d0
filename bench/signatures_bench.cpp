#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "inspection/image/ImageReport.h"
#include "inspection/signatures/SignatureIndex.h"
#include "inspection/text/DisplayForms.h"
#include "platform/Parallel.h"
#include "platform/SignatureDatabase.h"

namespace {

// The index read as tarsik-cli reads it: in parts, on the machine's processors.
tarsik::TSignatureIndex::TLimits IndexLimits() {
    return {.Threads = tarsik::platform::ProcessorCount(),
            .RunParts = tarsik::platform::RunInParallel};
}

constexpr std::uint32_t EntryOffset = 0x400;
constexpr char TargetName[] = "Target v1.0 -> Maker";

// An inspected file with typical packer start-up code at its entry point.
std::vector<std::byte> InspectedFile() {
    constexpr std::array<std::uint8_t, 32> entry{0x60, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x5D, 0x81,
                                                 0xED, 0x06, 0x10, 0x40, 0x00, 0xB8, 0x00, 0x10,
                                                 0x40, 0x00, 0x03, 0xC5, 0x2B, 0x85, 0x12, 0x34,
                                                 0x40, 0x00, 0x89, 0x85, 0x1E, 0x34, 0x40, 0x00};
    std::vector<std::byte> file(4096, std::byte{0x90});
    for (std::size_t i = 0; i < entry.size(); ++i) file[EntryOffset + i] = std::byte{entry[i]};
    return file;
}

using TDigits = tarsik::bench::TRandom;

// One entry line of about 170 bytes that agrees with the entry point's digits for a while, then
// differs at one digit, so that it never matches.
std::string MissLine(std::size_t index, const std::string& entryHex, TDigits& digits) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string pattern;
    const std::size_t agree = index % 12;
    for (std::size_t i = 0; i < agree; ++i) pattern += digits.Next(6) == 0 ? ':' : entryHex[i];
    // A digit other than the entry point's at this position.
    const auto actual = static_cast<unsigned>(std::string_view(Hex).find(entryHex[agree]));
    pattern += Hex[(actual + 1 + digits.Next(15)) % 16];
    const std::size_t length = 100 + digits.Next(70);
    while (pattern.size() < length) {
        if (digits.Next(8) == 0)
            pattern += "::";
        else
            pattern += Hex[digits.Next(16)];
    }
    return "[Name " + std::to_string(index) + " v" + std::to_string(index % 10) + "." +
           std::to_string(index % 100) + " -> Maker " + std::to_string(index % 997) + "=" +
           pattern + "]\r\n";
}

// Databases of a given number of lines in a temporary folder, made once, removed at exit.
class TDatabases {
public:
    TDatabases()
        : dir_(std::filesystem::temp_directory_path() /
               ("tarsik-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
    }
    ~TDatabases() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TDatabases(const TDatabases&) = delete;
    TDatabases& operator=(const TDatabases&) = delete;

    const std::filesystem::path& Get(std::size_t lines, const std::string& entryHex) {
        auto found = files_.find(lines);
        if (found != files_.end()) return found->second;
        const auto path = dir_ / ("Signs-" + std::to_string(lines) + ".txt");
        std::ofstream out(path, std::ios::binary);
        TDigits digits;
        std::string chunk;
        for (std::size_t i = 0; i + 1 < lines; ++i) {
            chunk += MissLine(i, entryHex, digits);
            if (chunk.size() > 64 * 1024) {  // small: making it must not raise peak RSS
                out << chunk;
                chunk.clear();
            }
        }
        std::string target = entryHex;
        for (std::size_t i = 8; i + 1 < target.size(); i += 10) target[i] = target[i + 1] = ':';
        chunk += std::string("[") + TargetName + "=" + target + "]\r\n";
        out << chunk;
        out.close();
        return files_.emplace(lines, path).first->second;
    }

    // Lines shaped like those of real databases, none of which the benchmarks' files are meant to
    // match.
    const std::filesystem::path& GetRealShaped(std::size_t lines) {
        auto found = realShaped_.find(lines);
        if (found != realShaped_.end()) return found->second;
        const auto path = dir_ / ("Real-" + std::to_string(lines) + ".txt");
        tarsik::bench::WriteRealShapedDatabase(path.string(), lines);
        return realShaped_.emplace(lines, path).first->second;
    }

private:
    std::filesystem::path dir_;
    std::map<std::size_t, std::filesystem::path> files_;
    std::map<std::size_t, std::filesystem::path> realShaped_;
};

TDatabases& Databases() {
    static TDatabases databases;
    return databases;
}

std::int64_t PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A full scan: only the last line matches. With the second argument 1 it runs with hooks as the
// window's does (called at every line and step); with 0 without, as tarsik-cli's does.
void BM_SignInfo(benchmark::State& state) {
    const auto fileBytes = InspectedFile();
    const tarsik::TMemorySource file(fileBytes);
    const std::string entryHex = tarsik::StrToHex(std::span(fileBytes).subspan(EntryOffset, 32));
    const auto& path = Databases().Get(static_cast<std::size_t>(state.range(0)), entryHex);
    bool stop = false;
    tarsik::TScanControl control;
    if (state.range(1) != 0) {
        control.ProcessMessages = [] {};
        control.StopRequested = [&stop] { return stop; };
    }
    if (tarsik::platform::SignInfo(file, EntryOffset, path, control) != TargetName) {
        state.SkipWithError("the last line did not match");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(tarsik::platform::SignInfo(file, EntryOffset, path, control));
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
    state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKiB());
}

// The floor: reading the same file in large blocks and counting its line ends.
void BM_ReadFloor(benchmark::State& state) {
    const auto fileBytes = InspectedFile();
    const std::string entryHex = tarsik::StrToHex(std::span(fileBytes).subspan(EntryOffset, 32));
    const auto& path = Databases().Get(static_cast<std::size_t>(state.range(0)), entryHex);
    std::vector<char> block(64 * 1024);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t lineEnds = 0;
        for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;) {
            const char* at = block.data();
            const char* const end = at + got;
            while (const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
                ++lineEnds;
                at = static_cast<const char*>(lf) + 1;
            }
        }
        ::close(fd);
        if (lineEnds != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("wrong line count");
            return;
        }
        benchmark::DoNotOptimize(lineEnds);
    }
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
    state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKiB());
}

// A batch: the database read once into an index, then files identified from it, one after
// another on one thread. A quarter of the files carry the last line's bytes; the rest begin with
// bytes of their own, which match no line.
void BM_IndexBatch(benchmark::State& state) {
    const auto fileBytes = InspectedFile();
    const std::string entryHex = tarsik::StrToHex(std::span(fileBytes).subspan(EntryOffset, 32));
    const auto& path = Databases().Get(static_cast<std::size_t>(state.range(0)), entryHex);
    const auto files = static_cast<std::size_t>(state.range(1));
    std::vector<std::vector<std::byte>> batch;
    TDigits digits;
    for (std::size_t i = 0; i < std::min<std::size_t>(files, 1000); ++i) {
        batch.push_back(fileBytes);
        if (i % 4 != 0)
            for (std::size_t b = 0; b < 32; ++b)
                batch.back()[EntryOffset + b] = std::byte(digits.Next(256));
    }
    std::size_t named = 0;
    for (auto _ : state) {
        const auto index =
            tarsik::TSignatureIndex::Read(tarsik::platform::OpenDatabase(path), IndexLimits());
        named = 0;
        for (std::size_t i = 0; i < files; ++i) {
            const tarsik::TMemorySource file(batch[i % batch.size()]);
            named += index->SignInfo(file, EntryOffset) == TargetName;
        }
    }
    if (named != (files + 3) / 4) state.SkipWithError("wrong answers");
    state.counters["files"] = static_cast<double>(files);
    state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKiB());
}

// The files of the shared corpus under 16 KB, each with its entry point's offset: real code where
// the database's lines are looked up.
struct TCorpusFile {
    std::vector<std::byte> Bytes;
    std::uint32_t Offset = 0;
};
std::vector<TCorpusFile> SmallCorpusFiles() {
    std::vector<TCorpusFile> files;
    const std::filesystem::path dir = std::filesystem::path(TARSIK_SHARED_DIR) / "corpus";
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.file_size() >= 16 * 1024) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TCorpusFile file;
        file.Bytes.resize(bytes.size());
        std::memcpy(file.Bytes.data(), bytes.data(), bytes.size());
        const tarsik::TImageReport report = tarsik::InspectImage(tarsik::TMemorySource(file.Bytes));
        if (report.Stage == tarsik::TInspectStage::NoDosHeader) continue;
        file.Offset = report.EpFileOffset;
        files.push_back(std::move(file));
    }
    return files;
}

// The index of a real-shaped database: the time to read it (each iteration), its peak memory
// beside the database's size, then what 10,000 small programs of the corpus cost to answer from
// it: the time per file, the mean number of lines judged in memory and read back per file, and
// how many files were scanned instead.
void BM_IndexRealShaped(benchmark::State& state) {
    const std::vector<TCorpusFile> corpus = SmallCorpusFiles();
    if (corpus.empty()) {
        state.SkipWithError("no shared corpus");
        return;
    }
    const auto& path = Databases().GetRealShaped(static_cast<std::size_t>(state.range(0)));
    const auto files = static_cast<std::size_t>(state.range(1));
    double buildSeconds = 0;
    double querySeconds = 0;
    std::size_t candidates = 0, readBacks = 0, scanned = 0, named = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto index =
            tarsik::TSignatureIndex::Read(tarsik::platform::OpenDatabase(path), IndexLimits());
        const auto built = std::chrono::steady_clock::now();
        candidates = readBacks = scanned = named = 0;
        for (std::size_t i = 0; i < files; ++i) {
            const TCorpusFile& corpusFile = corpus[i % corpus.size()];
            const tarsik::TMemorySource file(corpusFile.Bytes);
            tarsik::TSignatureIndex::TQueryCost cost;
            named += index->SignInfo(file, corpusFile.Offset, &cost) != tarsik::UnknownName;
            candidates += cost.Candidates;
            readBacks += cost.ReadBacks;
            scanned += cost.Scanned;
        }
        const auto end = std::chrono::steady_clock::now();
        buildSeconds += std::chrono::duration<double>(built - start).count();
        querySeconds += std::chrono::duration<double>(end - built).count();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["build_ms"] = 1000 * buildSeconds / iterations;
    state.counters["per_file_us"] = 1e6 * querySeconds / iterations / static_cast<double>(files);
    state.counters["candidates_per_file"] =
        static_cast<double>(candidates) / static_cast<double>(files);
    state.counters["read_backs_per_file"] =
        static_cast<double>(readBacks) / static_cast<double>(files);
    state.counters["scanned"] = static_cast<double>(scanned);
    state.counters["named"] = static_cast<double>(named);
    state.counters["database_kb"] = static_cast<double>(std::filesystem::file_size(path) / 1024);
    state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKiB());
}

// The scan of the same real-shaped database for one file of the corpus, as tarsik-cli runs it.
void BM_SignInfoRealShaped(benchmark::State& state) {
    const std::vector<TCorpusFile> corpus = SmallCorpusFiles();
    if (corpus.empty()) {
        state.SkipWithError("no shared corpus");
        return;
    }
    const auto& path = Databases().GetRealShaped(static_cast<std::size_t>(state.range(0)));
    const tarsik::TMemorySource file(corpus.front().Bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(tarsik::platform::SignInfo(file, corpus.front().Offset, path));
}

BENCHMARK(BM_SignInfo)
    ->Args({5'000, 1})
    ->Args({100'000, 1})
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_IndexBatch)
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 10'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_IndexRealShaped)
    ->Args({1'000'000, 10'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SignInfoRealShaped)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFloor)
    ->Arg(5'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
