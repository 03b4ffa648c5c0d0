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

#include "inspection/code/EntryCode.h"
#include "inspection/detections/Detection.h"
#include "inspection/directories/Certificates.h"
#include "inspection/directories/Clr.h"
#include "inspection/directories/Debug.h"
#include "inspection/directories/Exports.h"
#include "inspection/directories/ImageContext.h"
#include "inspection/directories/Imports.h"
#include "inspection/directories/Resources.h"
#include "inspection/directories/Tls.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RichHeader.h"
#include "inspection/io/FileSource.h"
#include "inspection/signatures/SignatureLint.h"
#include "inspection/signatures/Signatures.h"
#include "inspection/strings/Strings.h"
#include "platform/Authenticode.h"
#include "platform/Content.h"
#include "platform/DirectoryFacts.h"

namespace tarsik::cli {

// What one browse click of the window finds out about a file.
struct TFileFacts {
    std::string Path;  // as given or as found by a walk
    TImageReport Report;
    std::string Identification;  // empty when the file stopped at NoDosHeader
    // Every database line that matches, when they were asked for and the file was identified.
    std::optional<std::vector<TSignatureMatch>> Matches;
    // The databases that the matches' Database places name, as given or found.
    std::vector<std::string> MatchDatabases;
    platform::TContentFacts Content;
    // What the image's directories hold (PE images only).
    TImports Imports;
    std::optional<std::string> ImportHash;  // MD5 in lower-case hexadecimal; none without imports
    std::optional<TExports> Exports;
    TResources Resources;
    std::optional<TVersionInfo> VersionInfo;
    std::optional<TManifest> Manifest;
    std::optional<TRichHeader> Rich;
    std::string RichHash;  // MD5 of the decoded header in lower-case hexadecimal; empty without one
    TDebugDirectory Debug;
    std::optional<TTlsDirectory> Tls;
    std::optional<TClrHeader> Clr;
    std::optional<platform::TSignatureFacts> Signature;
    // What the file's structure shows of its making (gathered after the content pass, whose
    // section entropies it uses).
    std::vector<TDetection> Detections;
    std::uint64_t Size = 0;  // of the file, as it was when opened

    // What was asked for beyond the default report, and what it found.
    std::optional<TStringOptions> StringsAsked;
    std::vector<TFoundString> Strings;  // in file order
    TStringScanEnd StringsEnd;
    std::optional<std::size_t> EntryCodeAsked;  // instructions
    TEntryCode EntryCode;
};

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
// in the JSON object only. `Gather` finds the row's fact in the image before either form is
// written, at the stages that show it (all rows read one image context, made once for the file);
// `GatherAfterContent` does so once the content pass has measured the file, for a fact that
// builds on it.
struct TReportRow {
    std::string_view Key{};
    TInspectStage From = TInspectStage::NoDosHeader;
    void (*Json)(TJsonOut&, const TFileFacts&) = nullptr;
    void (*Text)(TTextOut&, const TFileFacts&) = nullptr;
    bool (*When)(const TFileFacts&) = nullptr;
    void (*Gather)(const TImageContext&, TFileFacts&) = nullptr;
    void (*GatherAfterContent)(const TFileSource&, TFileFacts&) = nullptr;
};

// The report's rows, in the order both forms show them.
std::span<const TReportRow> ReportRows();

// Whether this row shows for these facts.
bool Shown(const TReportRow& row, const TFileFacts& facts);

// Every fact a shown row gathers from the file; the report and the identification come first.
// Raises EFileReadError when a read fails.
void GatherFacts(const TFileSource& file, TFileFacts& facts);

// The facts that build on the content pass (facts.Content), gathered after it.
// Raises EFileReadError when a read fails.
void GatherFactsAfterContent(const TFileSource& file, TFileFacts& facts);

// The Authenticode digest the content pass should make: for a signature whose digest algorithm
// is known and whose file has the runs to leave out.
std::optional<platform::TAuthenticodeRequest> AuthenticodeRequestOf(const TFileFacts& facts);

// The JSON object for one file on one line, with its line break; its keys depend on the stage.
void WriteJsonLine(std::ostream& out, const TFileFacts& facts);

// The readable block for one file, ending in a line break.
void WriteTextBlock(std::ostream& out, const TFileFacts& facts, TTextOptions options = {});

// The JSON value one row of the report writes for these facts; none when the row is not shown.
std::optional<nlohmann::ordered_json> RowValue(std::string_view key, const TFileFacts& facts);

// "FILE:LINE: kind: text" and a line break for one finding of the database linter; the database's
// name as EscapeControls shows it.
void WriteLintLine(std::ostream& out, std::string_view shownDatabase, const TLintFinding& finding);

}  // namespace tarsik::cli
