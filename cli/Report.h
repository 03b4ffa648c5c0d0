#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "facts/FileFacts.h"
#include "inspection/image/ImageReport.h"
#include "inspection/signatures/SignatureLint.h"

namespace tarsik::cli {

// The facts one report writes: one file's, as the gathering found them.
using facts::TFileFacts;

std::string_view StageName(TInspectStage stage);

// How the readable form is written.
struct TTextOptions {
    // Long lists whole, instead of their first ListCut elements and a count of the rest.
    bool All = false;
};

// Where a row writes its JSON value: one value, or a list element by element, so that a file
// that claims tens of thousands of rows never holds a JSON tree of them all.
class TJsonOut {
public:
    explicit TJsonOut(std::ostream& out) : out_(out) {}
    // For a value written as JSON text straight away.
    std::ostream& Stream() { return out_; }
    void Value(const nlohmann::ordered_json& value);
    // `element(i)` gives the value of element i.
    void List(std::size_t count, const std::function<nlohmann::ordered_json(std::size_t)>& element);
    // A list whose elements write their JSON text straight to the stream, for lists so long
    // that a tree per element would cost more than reading them: `element(out, i)`.
    void RawList(std::size_t count, const std::function<void(std::ostream&, std::size_t)>& element);

private:
    std::ostream& out_;
};

// Where a row writes its readable lines.
class TTextOut {
public:
    // Elements of a list shown before the rest is cut, unless --all.
    static constexpr std::size_t ListCut = 20;

    TTextOut(std::ostream& out, TTextOptions options) : out_(out), options_(options) {}
    std::ostream& Stream() { return out_; }
    // "  Label:" padded to the value column, the value, a line break.
    void Line(std::string_view label, std::string_view value);
    // The same one level in, for the lines under a heading.
    void SubLine(std::string_view label, std::string_view value);
    // `element(i)` writes element i; past ListCut elements the rest is left out unless --all, and
    // one line `indent` "... N more (--all shows them)" says how many.
    void CutList(std::size_t count, std::string_view indent,
                 const std::function<void(std::size_t)>& element);

private:
    std::ostream& out_;
    TTextOptions options_;
};

// One section of the report. Both forms walk the rows in order and show a row from its stage on
// (and only when `When`, if given, agrees); a row without a key appears in the readable form only,
// where the block puts a fact elsewhere than the JSON object does, and one without a text writer
// in the JSON object only. The facts themselves are gathered before (facts::GatherStructure,
// facts::GatherContent).
struct TReportRow {
    std::string_view Key{};
    TInspectStage From = TInspectStage::NoDosHeader;
    void (*Json)(TJsonOut&, const TFileFacts&) = nullptr;
    void (*Text)(TTextOut&, const TFileFacts&) = nullptr;
    bool (*When)(const TFileFacts&) = nullptr;
};

// The report's rows, in the order both forms show them.
std::span<const TReportRow> ReportRows();

// Whether this row shows for these facts.
bool Shown(const TReportRow& row, const TFileFacts& facts);

// The JSON object for one file on one line, with its line break; its keys depend on the stage.
void WriteJsonLine(std::ostream& out, const TFileFacts& facts);

// The readable block for one file, ending in a line break.
void WriteTextBlock(std::ostream& out, const TFileFacts& facts, TTextOptions options = {});

// The opt-in facts that were asked for (facts.StringsAsked, facts.EntryCodeAsked), gathered
// after the content. Raises EFileReadError when a read fails.
void GatherAsked(const TFileSource& file, TFileFacts& facts);

// The JSON value one row of the report writes for these facts; none when the row is not shown.
std::optional<nlohmann::ordered_json> RowValue(std::string_view key, const TFileFacts& facts);

// "FILE:LINE: kind: text" and a line break for one finding of the database linter; the database's
// name as EscapeControls shows it.
void WriteLintLine(std::ostream& out, std::string_view shownDatabase, const TLintFinding& finding);

}  // namespace tarsik::cli
