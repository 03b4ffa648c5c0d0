#include "Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

#include "inspection/detections/Detections.h"
#include "inspection/image/HeaderFields.h"
#include "inspection/text/Base64.h"
#include "inspection/text/DisplayForms.h"
#include "inspection/text/TerminalText.h"
#include "inspection/text/Utf8.h"

namespace tarsik::cli {

namespace {

using TJson = nlohmann::ordered_json;

// Characters, not bytes, so that columns line up after Latin-1 bytes became two.
std::size_t DisplayWidth(std::string_view utf8) {
    std::size_t width = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
    return width;
}

std::string Padded(std::string text, std::size_t width) {
    const std::size_t shown = DisplayWidth(text);
    if (shown < width) text.append(width - shown, ' ');
    return text;
}

// "8664 (AMD64)": the value, with its common name where it has one.
std::string MachineText(std::uint16_t machine) {
    std::string text = HexOf16(machine);
    const std::string_view name = MachineName(machine);
    if (!name.empty()) text += " (" + std::string(name) + ")";
    return text;
}

}  // namespace

std::string_view StageName(TInspectStage stage) {
    switch (stage) {
        case TInspectStage::NoDosHeader:
            return "NoDosHeader";
        case TInspectStage::DosOnly:
            return "DosOnly";
        case TInspectStage::PeImage:
            return "PeImage";
    }
    return "NoDosHeader";
}

namespace {

// Eight digits as everywhere else; sixteen for the offsets and sizes of files past 4 GiB.
std::string OffsetHex(std::uint64_t value) {
    return value <= 0xFFFFFFFFu ? HexOf32(static_cast<std::uint32_t>(value)) : HexOf64(value);
}

std::string EntropyText(double entropy) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", RoundedEntropy(entropy));
    return text;
}

TJson EntropyJson(const std::optional<double>& entropy) {
    if (!entropy) return nullptr;
    return RoundedEntropy(*entropy);
}

std::optional<double> SectionEntropy(const TFileFacts& facts, std::size_t row) {
    const auto& sections = facts.Content.Entropy.Sections;
    return row < sections.size() ? sections[row] : std::nullopt;
}

std::string Dump(const TJson& json) {
    // Names are already UTF-8; only a path that is not valid UTF-8 has bytes replaced. Everything
    // past ASCII is written as \uXXXX, so that no control character reaches a terminal raw.
    return json.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string EntropyWithMark(const std::optional<double>& entropy) {
    if (!entropy) return "none";  // no raw data inside the file
    std::string text = EntropyText(*entropy);
    if (LikelyPacked(*entropy)) text += ", likely packed or encrypted";
    return text;
}

// Numbered from 1, as a table is read: names may be empty or repeated.
std::string RowLabel(const TImageReport& report, std::size_t row) {
    const std::string& name = report.Sections[row].Name;
    std::string label = "#" + std::to_string(row + 1);
    return name.empty() ? label : label + " " + EscapeLatin1(name);
}

THeaderFields Headers(const TFileFacts& facts) { return THeaderFields(facts.Report.Headers); }

// The rows' writers, in the order of the table below.

void FileJson(TJsonOut& out, const TFileFacts& facts) { out.Value(facts.Path); }
void FileText(TTextOut& out, const TFileFacts& facts) {
    // The path stays in its own encoding; only control characters are escaped.
    out.Stream() << EscapeControls(facts.Path) << '\n';
}

bool PathNotUtf8(const TFileFacts& facts) { return !IsValidUtf8(facts.Path); }
// The JSON string of such a path has its bytes replaced; these are the bytes themselves.
void FileBytesJson(TJsonOut& out, const TFileFacts& facts) { out.Value(Base64(facts.Path)); }

void StageJson(TJsonOut& out, const TFileFacts& facts) { out.Value(StageName(facts.Report.Stage)); }
void StageText(TTextOut& out, const TFileFacts& facts) {
    out.Line("Stage", StageName(facts.Report.Stage));
}

std::string Linker(const TFileFacts& facts) {
    const THeaderFields headers = Headers(facts);
    return LinkerText(headers.MajorLinkerVersion(), headers.MinorLinkerVersion());
}
void LinkerJson(TJsonOut& out, const TFileFacts& facts) { out.Value(Linker(facts)); }
void LinkerTextLine(TTextOut& out, const TFileFacts& facts) {
    out.Line("Linker Info", Linker(facts));
}

std::string Subsystem(const TFileFacts& facts) { return SubsystemText(Headers(facts).Subsystem()); }
void SubsystemJson(TJsonOut& out, const TFileFacts& facts) { out.Value(Subsystem(facts)); }
void SubsystemTextLine(TTextOut& out, const TFileFacts& facts) {
    out.Line("Subsystem", Subsystem(facts));
}

std::string EntryPoint(const TFileFacts& facts) {
    return HexOf32(Headers(facts).AddressOfEntryPoint());
}
void EntryPointJson(TJsonOut& out, const TFileFacts& facts) { out.Value(EntryPoint(facts)); }
void EntryPointText(TTextOut& out, const TFileFacts& facts) {
    out.Line("Entrypoint", EntryPoint(facts));
}

void SectionCountJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value(Headers(facts).NumberOfSections());
}
void SectionCountText(TTextOut& out, const TFileFacts& facts) {
    out.Line("Number of sections", std::to_string(Headers(facts).NumberOfSections()));
}

void SectionsJson(TJsonOut& out, const TFileFacts& facts) {
    const auto& rows = facts.Report.Sections;
    out.List(rows.size(), [&](std::size_t i) {
        const TSectionRow& row = rows[i];
        return TJson{{"name", Latin1ToUtf8(row.Name)},
                     {"virtual_size", HexOf32(row.VirtualSize)},
                     {"virtual_address", HexOf32(row.VirtualAddress)},
                     {"raw_size", HexOf32(row.SizeOfRawData)},
                     {"raw_offset", HexOf32(row.PointerToRawData)},
                     {"flags", HexOf32(row.Characteristics)},
                     {"entropy", EntropyJson(SectionEntropy(facts, i))}};
    });
}
void SectionsText(TTextOut& out, const TFileFacts& facts) {
    std::ostream& stream = out.Stream();
    stream << "  Sections:\n";
    if (facts.Report.Sections.empty()) {
        stream << "    (none)\n";
        return;
    }
    stream << "    Name      Virtual Size  Virtual Offset  Raw Size  Raw Offset  Flags\n";
    for (const TSectionRow& row : facts.Report.Sections) {
        stream << "    " + Padded(EscapeLatin1(row.Name), 10) +
                      Padded(HexOf32(row.VirtualSize), 14) +
                      Padded(HexOf32(row.VirtualAddress), 16) +
                      Padded(HexOf32(row.SizeOfRawData), 10) +
                      Padded(HexOf32(row.PointerToRawData), 12) + HexOf32(row.Characteristics) +
                      '\n';
    }
}

void EpSectionJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value(Latin1ToUtf8(facts.Report.EpSectionName));
}
void EpSectionText(TTextOut& out, const TFileFacts& facts) {
    out.Line("EP Section", EscapeLatin1(facts.Report.EpSectionName));
}

void FileOffsetJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value(HexOf32(facts.Report.EpFileOffset));
}
void FileOffsetText(TTextOut& out, const TFileFacts& facts) {
    out.Line("File Offset", HexOf32(facts.Report.EpFileOffset));
}

void FirstBytesJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value(StrToHex(facts.Report.FirstBytes));
}
void FirstBytesText(TTextOut& out, const TFileFacts& facts) {
    out.Line("First bytes", StrToHex(facts.Report.FirstBytes));
}

void IdentificationJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value(Latin1ToUtf8(facts.Identification));
}
void IdentificationText(TTextOut& out, const TFileFacts& facts) {
    out.Line("Information", EscapeLatin1(facts.Identification));
}

bool MatchesAsked(const TFileFacts& facts) { return facts.Matches.has_value(); }
void MatchesJson(TJsonOut& out, const TFileFacts& facts) {
    const auto& matches = *facts.Matches;
    out.List(matches.size(), [&](std::size_t i) {
        return TJson{{"line", matches[i].Line}, {"name", Latin1ToUtf8(matches[i].Name)}};
    });
}
void MatchesText(TTextOut& out, const TFileFacts& facts) {
    std::ostream& stream = out.Stream();
    stream << "  Matches:\n";
    if (facts.Matches->empty()) stream << "    (none)\n";
    for (const TSignatureMatch& match : *facts.Matches) {
        stream << "    line " << match.Line;
        if (match.Name.empty())
            stream << " (no name)\n";
        else
            stream << ": " << EscapeLatin1(match.Name) << '\n';
    }
}

void FormatJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value(FormatName(Headers(facts).Layout()));
}
void FormatText(TTextOut& out, const TFileFacts& facts) {
    out.Line("Format", FormatName(Headers(facts).Layout()));
}

void MachineJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value(HexOf16(Headers(facts).Machine()));
}
void MachineTextLine(TTextOut& out, const TFileFacts& facts) {
    out.Line("Machine", MachineText(Headers(facts).Machine()));
}

void HeaderFieldsJson(TJsonOut& out, const TFileFacts& facts) {
    const THeaderFields headers = Headers(facts);
    TJson fields = TJson::object();
    for (const THeaderFieldRow& row : HeaderFieldTable) {
        const std::string text = FieldText(headers, row);
        // A field the layout lacks is null, not an empty string that looks like a value.
        fields[std::string(row.JsonKey)] = text.empty() ? TJson() : TJson(text);
    }
    out.Value(fields);
}
void HeaderFieldsText(TTextOut& out, const TFileFacts& facts) {
    const THeaderFields headers = Headers(facts);
    out.Stream() << "  Header:\n";
    for (const THeaderFieldRow& row : HeaderFieldTable) {
        const std::string text = FieldText(headers, row);
        out.SubLine(row.Label, text.empty() ? "(none)" : text);
    }
}

void DirectoriesJson(TJsonOut& out, const TFileFacts& facts) {
    const THeaderFields headers = Headers(facts);
    TJson directories = TJson::object();
    for (const TDirectoryRow& dir : DirectoryTable) {
        directories[std::string(dir.JsonKey)] = {
            {"rva", HexOf32(headers.DirectoryAddress(dir.Entry))},
            {"size", HexOf32(headers.DirectorySize(dir.Entry))}};
    }
    out.Value(directories);
}
void DirectoriesText(TTextOut& out, const TFileFacts& facts) {
    const THeaderFields headers = Headers(facts);
    std::ostream& stream = out.Stream();
    stream << Padded("  Directories:", 18) + "RVA       SIZE\n";
    for (const TDirectoryRow& dir : DirectoryTable) {
        stream << Padded("    " + std::string(dir.Label) + ":", 18) +
                      HexOf32(headers.DirectoryAddress(dir.Entry)) + "  " +
                      HexOf32(headers.DirectorySize(dir.Entry)) + '\n';
    }
}

void HashesJson(TJsonOut& out, const TFileFacts& facts) {
    const platform::TFileHashes& hashes = facts.Content.Hashes;
    out.Value({{"md5", hashes.Md5}, {"sha1", hashes.Sha1}, {"sha256", hashes.Sha256}});
}
// The content block opens with the hashes.
void HashesText(TTextOut& out, const TFileFacts& facts) {
    const platform::TFileHashes& hashes = facts.Content.Hashes;
    out.Stream() << "  Content:\n";
    out.SubLine("MD5", hashes.Md5);
    out.SubLine("SHA-1", hashes.Sha1);
    out.SubLine("SHA-256", hashes.Sha256);
}

void EntropyJsonValue(TJsonOut& out, const TFileFacts& facts) {
    out.Value(RoundedEntropy(facts.Content.Entropy.File));
}
void EntropyTextLine(TTextOut& out, const TFileFacts& facts) {
    out.SubLine("Entropy", EntropyText(facts.Content.Entropy.File));
}

void EpSectionEntropyText(TTextOut& out, const TFileFacts& facts) {
    const TImageReport& report = facts.Report;
    if (!report.EpSectionIndex) {
        out.SubLine("Entry point section", "none");
        return;
    }
    const std::size_t row = *report.EpSectionIndex;
    out.SubLine("Entry point section",
                RowLabel(report, row) + ", entropy " + EntropyWithMark(SectionEntropy(facts, row)));
}

void OverlayJson(TJsonOut& out, const TFileFacts& facts) {
    const auto& overlay = facts.Content.Overlay;
    if (!overlay) return out.Value(nullptr);
    out.Value({{"offset", OffsetHex(overlay->Offset)}, {"size", OffsetHex(overlay->Size)}});
}
void OverlayText(TTextOut& out, const TFileFacts& facts) {
    const auto& overlay = facts.Content.Overlay;
    out.SubLine("Overlay", overlay ? "offset " + OffsetHex(overlay->Offset) + ", size " +
                                         OffsetHex(overlay->Size)
                                   : "none");
}

std::optional<std::string> BuildTime(const TFileFacts& facts) {
    return TimeStampUtc(Headers(facts).TimeDateStamp());
}
void BuildTimeJson(TJsonOut& out, const TFileFacts& facts) {
    const auto built = BuildTime(facts);
    out.Value(built ? TJson(*built) : TJson(nullptr));
}
// Reproducible builds put a hash in this field, so it is only ever a claim.
void BuildTimeText(TTextOut& out, const TFileFacts& facts) {
    out.SubLine("Build time (claimed)", BuildTime(facts).value_or("none"));
}

bool HasSections(const TFileFacts& facts) { return !facts.Report.Sections.empty(); }
void SectionEntropyText(TTextOut& out, const TFileFacts& facts) {
    const TImageReport& report = facts.Report;
    out.Stream() << "    Section entropy:\n";
    for (std::size_t i = 0; i < report.Sections.size(); ++i)
        out.Stream() << "      " + Padded(RowLabel(report, i), 18) +
                            EntropyWithMark(SectionEntropy(facts, i)) + '\n';
}

TJson OptionalText(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return Latin1ToUtf8(*text);
}

void GatherDetections(const TFileSource& file, TFileFacts& facts) {
    facts.Detections = Detect(file, facts.Report, facts.Content.Entropy.Sections);
}
void DetectionsJson(TJsonOut& out, const TFileFacts& facts) {
    const auto& found = facts.Detections;
    out.List(found.size(), [&](std::size_t i) {
        return TJson{{"kind", KindName(found[i].Kind)},
                     {"name", Latin1ToUtf8(found[i].Name)},
                     {"version", OptionalText(found[i].Version)},
                     {"evidence", Latin1ToUtf8(found[i].Evidence)}};
    });
}
// "compiler: Go go1.19.8 (build information at 0xC1200 records go1.19.8)"
void DetectionsText(TTextOut& out, const TFileFacts& facts) {
    for (const TDetection& found : facts.Detections) {
        std::string line = std::string(KindName(found.Kind)) + ": " + found.Name;
        if (found.Version) line += " " + *found.Version;
        line += " (" + found.Evidence + ")";
        out.Line("Detected", EscapeLatin1(line));
    }
}

using enum TInspectStage;

// The readable block shows the identification beside the entry point's bytes and the section
// table after it, where the JSON object has the sections first and the identification last: those
// facts have a row of each kind.
constexpr TReportRow Rows[] = {
    {.Key = "file", .From = NoDosHeader, .Json = FileJson, .Text = FileText},
    {.Key = "file_bytes", .From = NoDosHeader, .Json = FileBytesJson, .When = PathNotUtf8},
    {.Key = "stage", .From = NoDosHeader, .Json = StageJson, .Text = StageText},
    {.Key = "linker", .From = PeImage, .Json = LinkerJson, .Text = LinkerTextLine},
    {.Key = "subsystem", .From = PeImage, .Json = SubsystemJson, .Text = SubsystemTextLine},
    {.Key = "entry_point", .From = PeImage, .Json = EntryPointJson, .Text = EntryPointText},
    {.Key = "number_of_sections",
     .From = PeImage,
     .Json = SectionCountJson,
     .Text = SectionCountText},
    {.Key = "sections", .From = DosOnly, .Json = SectionsJson},
    {.Key = "ep_section", .From = DosOnly, .Json = EpSectionJson, .Text = EpSectionText},
    {.Key = "file_offset", .From = DosOnly, .Json = FileOffsetJson, .Text = FileOffsetText},
    {.Key = "first_bytes", .From = DosOnly, .Json = FirstBytesJson, .Text = FirstBytesText},
    {.From = DosOnly, .Text = IdentificationText},
    {.From = DosOnly, .Text = MatchesText, .When = MatchesAsked},
    {.From = DosOnly, .Text = DetectionsText},
    {.From = DosOnly, .Text = SectionsText},
    {.Key = "format", .From = DosOnly, .Json = FormatJson, .Text = FormatText},
    {.Key = "machine", .From = DosOnly, .Json = MachineJson, .Text = MachineTextLine},
    {.Key = "headers", .From = DosOnly, .Json = HeaderFieldsJson, .Text = HeaderFieldsText},
    {.Key = "directories", .From = DosOnly, .Json = DirectoriesJson, .Text = DirectoriesText},
    {.Key = "identification", .From = DosOnly, .Json = IdentificationJson},
    {.Key = "matches", .From = DosOnly, .Json = MatchesJson, .When = MatchesAsked},
    {.Key = "hashes", .From = NoDosHeader, .Json = HashesJson, .Text = HashesText},
    {.Key = "entropy", .From = NoDosHeader, .Json = EntropyJsonValue, .Text = EntropyTextLine},
    {.From = DosOnly, .Text = EpSectionEntropyText},
    {.Key = "overlay", .From = DosOnly, .Json = OverlayJson, .Text = OverlayText},
    {.Key = "time_date_stamp_utc", .From = DosOnly, .Json = BuildTimeJson, .Text = BuildTimeText},
    {.From = DosOnly, .Text = SectionEntropyText, .When = HasSections},
    {.Key = "detections", .From = DosOnly, .Json = DetectionsJson, .Gather = GatherDetections},
};

}  // namespace

void TJsonOut::Value(const TJson& value) { out_ << Dump(value); }

void TJsonOut::List(std::size_t count, const std::function<TJson(std::size_t)>& element) {
    out_ << '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out_ << ',';
        out_ << Dump(element(i));
    }
    out_ << ']';
}

void TTextOut::Line(std::string_view label, std::string_view value) {
    out_ << Padded("  " + std::string(label) + ":", 22) << value << '\n';
}

void TTextOut::SubLine(std::string_view label, std::string_view value) {
    out_ << Padded("    " + std::string(label) + ":", 28) << value << '\n';
}

void TTextOut::CutList(std::size_t count, std::string_view indent,
                       const std::function<void(std::size_t)>& element) {
    const std::size_t shown = options_.All ? count : std::min(count, ListCut);
    for (std::size_t i = 0; i < shown; ++i) element(i);
    if (shown < count) out_ << indent << "... " << count - shown << " more (--all shows them)\n";
}

std::span<const TReportRow> ReportRows() { return Rows; }

bool Shown(const TReportRow& row, const TFileFacts& facts) {
    return facts.Report.Stage >= row.From && (!row.When || row.When(facts));
}

void GatherFacts(const TFileSource& file, TFileFacts& facts) {
    for (const TReportRow& row : Rows)
        if (row.Gather && Shown(row, facts)) row.Gather(file, facts);
}

void WriteJsonLine(std::ostream& out, const TFileFacts& facts) {
    TJsonOut values(out);
    char separator = '{';
    for (const TReportRow& row : Rows) {
        if (!row.Json || !Shown(row, facts)) continue;
        out << separator << Dump(std::string(row.Key)) << ':';
        row.Json(values, facts);
        separator = ',';
    }
    out << "}\n";
}

void WriteTextBlock(std::ostream& out, const TFileFacts& facts, TTextOptions options) {
    TTextOut lines(out, options);
    for (const TReportRow& row : Rows)
        if (row.Text && Shown(row, facts)) row.Text(lines, facts);
}

void WriteLintLine(std::ostream& out, std::string_view shownDatabase, const TLintFinding& finding) {
    // Written piece by piece: a database of blank lines gives a finding per line.
    out << shownDatabase << ':' << finding.Line << ": " << LintKindLabel(finding.Kind) << ": "
        << EscapeLatin1(finding.Text) << '\n';
}

}  // namespace tarsik::cli
