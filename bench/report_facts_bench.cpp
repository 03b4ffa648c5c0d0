// A batch over the shared corpus (less its file of 65,535 sections, as the batch's speed has been
// measured before; the whole corpus too for the readable form), with and without what the
// directories and the Rich header hold, in one run, so that the cost of those facts shows as the
// ratio of the two. Measured two ways:
// - the facts alone: each file's headers and the one pass for hashes, entropy and overlay, to
//   which the new facts add their readers;
// - the whole batch as tarsik-cli runs it: the file identified with the shipped database, the
//   detections after the content pass, and the report written, in the readable form and as JSON;
//   without the new facts neither their readers run nor their rows are written.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/BatchDatabase.h"
#include "cli/Report.h"
#include "inspection/image/ImageReport.h"
#include "platform/Content.h"
#include "platform/InspectedFile.h"

namespace {

namespace fs = std::filesystem;
using namespace tarsik;

std::vector<fs::path> CorpusFiles(bool whole = false) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(TARSIK_SHARED_DIR) / "corpus";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (entry.is_regular_file() && (whole || entry.path().filename() != "65535sects.exe"))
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
            const auto file = platform::TInspectedFile::Open(path, error);
            if (!file) continue;
            cli::TFileFacts facts;
            facts.Report = InspectImage(*file);
            std::optional<platform::TAuthenticodeRequest> authenticode;
            if (withDirectories) {
                cli::GatherFacts(*file, facts);
                authenticode = cli::AuthenticodeRequestOf(facts);
            }
            benchmark::DoNotOptimize(platform::MeasureContent(*file, facts.Report, authenticode));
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

// The report's rows that hold the directories' and the Rich header's facts.
constexpr std::array<std::string_view, 11> NewFactKeys{
    "imports", "imphash", "exports",       "resources", "version_info", "manifest",
    "rich",    "debug",   "tls_callbacks", "clr",       "signature"};

bool IsNewFact(const cli::TReportRow& row) {
    return std::find(NewFactKeys.begin(), NewFactKeys.end(), row.Key) != NewFactKeys.end();
}

// The report as tarsik-cli writes it, less the rows of the new facts when they are left out.
void WriteReport(std::ostream& out, const cli::TFileFacts& facts, bool json, bool newFacts) {
    const auto wanted = [&](const cli::TReportRow& row) {
        return cli::Shown(row, facts) && (newFacts || !IsNewFact(row));
    };
    if (!json) {
        cli::TTextOut lines(out, {});
        for (const cli::TReportRow& row : cli::ReportRows())
            if (row.Text && wanted(row)) row.Text(lines, facts);
        return;
    }
    cli::TJsonOut values(out);
    char separator = '{';
    for (const cli::TReportRow& row : cli::ReportRows()) {
        if (!row.Json || !wanted(row)) continue;
        out << separator << nlohmann::json(std::string(row.Key)).dump() << ':';
        row.Json(values, facts);
        separator = ',';
    }
    out << "}\n";
}

void CliBatch(benchmark::State& state, bool newFacts, bool json, bool whole = false) {
    const std::vector<fs::path> files = CorpusFiles(whole);
    if (files.empty()) {
        state.SkipWithError("no shared corpus");
        return;
    }
    const cli::TBatchDatabase database({TARSIK_DATABASE}, cli::TDatabaseOrigin::Named,
                                       cli::TRunKind::Batch);
    std::size_t written = 0;
    for (auto _ : state) {
        for (const fs::path& path : files) {
            std::error_code error;
            const auto file = platform::TInspectedFile::Open(path, error);
            if (!file) continue;
            cli::TFileFacts facts;
            facts.Path = path.string();
            facts.Report = InspectImage(*file);
            if (facts.Report.Stage != TInspectStage::NoDosHeader)
                facts.Identification =
                    database.Identify(*file, facts.Report.EpFileOffset, false).Name;
            if (newFacts) cli::GatherFacts(*file, facts);
            auto content =
                platform::MeasureContent(*file, facts.Report, cli::AuthenticodeRequestOf(facts));
            if (!content) continue;
            facts.Content = std::move(*content);
            cli::GatherFactsAfterContent(*file, facts);
            std::ostringstream out;
            WriteReport(out, facts, json, newFacts);
            written += out.view().size();
        }
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<benchmark::IterationCount>(files.size()));
    state.counters["bytes_written_per_batch"] =
        static_cast<double>(written) / static_cast<double>(state.iterations());
}

void BM_CliBatchText(benchmark::State& state) { CliBatch(state, false, false); }
void BM_CliBatchTextWithNewFacts(benchmark::State& state) { CliBatch(state, true, false); }
void BM_CliBatchJson(benchmark::State& state) { CliBatch(state, false, true); }
void BM_CliBatchJsonWithNewFacts(benchmark::State& state) { CliBatch(state, true, true); }
BENCHMARK(BM_CliBatchText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CliBatchTextWithNewFacts)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CliBatchJson)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CliBatchJsonWithNewFacts)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
void BM_CliBatchTextWholeCorpus(benchmark::State& state) { CliBatch(state, false, false, true); }
void BM_CliBatchTextWholeCorpusWithNewFacts(benchmark::State& state) {
    CliBatch(state, true, false, true);
}
BENCHMARK(BM_CliBatchTextWholeCorpus)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CliBatchTextWholeCorpusWithNewFacts)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
