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
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/BatchDatabase.h"
#include "cli/Report.h"
#include "facts/FileFacts.h"
#include "inspection/image/ImageReport.h"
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

// The report's rows that hold the directories' and the Rich header's facts.
constexpr std::array<std::string_view, 11> NewFactKeys{
    "imports", "imphash", "exports",       "resources", "version_info", "manifest",
    "rich",    "debug",   "tls_callbacks", "clr",       "signature"};

bool IsNewFact(const cli::TReportRow& row) {
    return std::find(NewFactKeys.begin(), NewFactKeys.end(), row.Key) != NewFactKeys.end();
}

// The report as tarsik-cli writes it, less the rows of the new facts when they are left out.
void WriteReport(std::ostream& out, const tarsik::facts::TFileFacts& facts, bool json,
                 bool newFacts) {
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

// What a batch does with each file.
struct TBatch {
    bool NewFacts = false;      // the directories' and the Rich header's facts too
    bool AsTheProgram = false;  // identified, detected and written, as tarsik-cli does it
    bool Json = false;
    bool WholeCorpus = false;
};

void Batch(benchmark::State& state, TBatch batch) {
    const std::vector<fs::path> files = CorpusFiles(batch.WholeCorpus);
    if (files.empty()) {
        state.SkipWithError("no shared corpus");
        return;
    }
    std::optional<cli::TBatchDatabase> database;
    if (batch.AsTheProgram)
        database.emplace(std::vector<fs::path>{TARSIK_DATABASE}, cli::TDatabaseOrigin::Named,
                         cli::TRunKind::Batch);
    std::size_t written = 0;
    for (auto _ : state) {
        for (const fs::path& path : files) {
            std::error_code error;
            const auto file = platform::TInspectedFile::Open(path, error);
            if (!file) continue;
            tarsik::facts::TFileFacts facts;
            facts.Path = path.string();
            if (batch.NewFacts)
                tarsik::facts::GatherStructure(*file, facts);
            else
                facts.Report = InspectImage(*file);
            if (database && facts.Report.Stage != TInspectStage::NoDosHeader)
                facts.Identification =
                    database->Identify(*file, facts.Report.EpFileOffset, false).Name;
            if (!batch.AsTheProgram) {
                benchmark::DoNotOptimize(tarsik::facts::MeasureContent(
                    *file, facts.Report, tarsik::facts::AuthenticodeRequestOf(facts.Signature)));
                benchmark::DoNotOptimize(facts);
                continue;
            }
            if (!tarsik::facts::GatherContent(*file, facts)) continue;
            std::ostringstream out;
            WriteReport(out, facts, batch.Json, batch.NewFacts);
            written += out.view().size();
        }
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<benchmark::IterationCount>(files.size()));
    if (batch.AsTheProgram)
        state.counters["bytes_written_per_batch"] =
            static_cast<double>(written) / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(Batch, FactsAlone, TBatch{})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Batch, FactsAloneWithNewFacts, TBatch{.NewFacts = true})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Batch, Text, TBatch{.AsTheProgram = true})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Batch, TextWithNewFacts, TBatch{.NewFacts = true, .AsTheProgram = true})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Batch, Json, TBatch{.AsTheProgram = true, .Json = true})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Batch, JsonWithNewFacts,
                  TBatch{.NewFacts = true, .AsTheProgram = true, .Json = true})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Batch, TextWholeCorpus, TBatch{.AsTheProgram = true, .WholeCorpus = true})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(Batch, TextWholeCorpusWithNewFacts,
                  TBatch{.NewFacts = true, .AsTheProgram = true, .WholeCorpus = true})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
