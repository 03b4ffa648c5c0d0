#include "Csv.h"

#include <nlohmann/json.hpp>

#include "inspection/text/Utf8.h"

namespace tarsik::cli {

namespace {

using TJson = nlohmann::ordered_json;

// A scalar of the JSON report as a cell: text as it is, numbers and truth values as JSON writes
// them, null as an empty cell.
std::string ScalarCell(const TJson& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
    return value.dump();
}

// The value at a path of keys in a row of the report; null where any step is missing.
TJson At(const TFileFacts& facts, std::string_view key,
         std::initializer_list<std::string_view> path = {}) {
    std::optional<TJson> value = RowValue(key, facts);
    if (!value) return nullptr;
    TJson current = std::move(*value);
    for (const std::string_view step : path) {
        if (!current.is_object() || !current.contains(step)) return nullptr;
        current = TJson(current[std::string(step)]);
    }
    return current;
}

std::string File(const TFileFacts& facts) { return ScalarCell(At(facts, "file")); }
std::string FileBytes(const TFileFacts& facts) { return ScalarCell(At(facts, "file_bytes")); }
std::string Size(const TFileFacts& facts) { return std::to_string(facts.Size); }
std::string Stage(const TFileFacts& facts) { return ScalarCell(At(facts, "stage")); }
std::string Md5(const TFileFacts& facts) { return ScalarCell(At(facts, "hashes", {"md5"})); }
std::string Sha1(const TFileFacts& facts) { return ScalarCell(At(facts, "hashes", {"sha1"})); }
std::string Sha256(const TFileFacts& facts) { return ScalarCell(At(facts, "hashes", {"sha256"})); }
std::string Format(const TFileFacts& facts) { return ScalarCell(At(facts, "format")); }
std::string Machine(const TFileFacts& facts) { return ScalarCell(At(facts, "machine")); }
std::string Subsystem(const TFileFacts& facts) { return ScalarCell(At(facts, "subsystem")); }
std::string Linker(const TFileFacts& facts) { return ScalarCell(At(facts, "linker")); }
std::string EntryPoint(const TFileFacts& facts) { return ScalarCell(At(facts, "entry_point")); }
std::string EpSection(const TFileFacts& facts) { return ScalarCell(At(facts, "ep_section")); }
std::string Identification(const TFileFacts& facts) {
    return ScalarCell(At(facts, "identification"));
}
// "compiler: Go go1.19.8; installer: NSIS": every detection in one cell.
std::string Detections(const TFileFacts& facts) {
    const TJson found = At(facts, "detections");
    std::string cell;
    if (!found.is_array()) return cell;
    for (const TJson& detection : found) {
        if (!cell.empty()) cell += "; ";
        cell += ScalarCell(detection.value("kind", TJson())) + ": " +
                ScalarCell(detection.value("name", TJson()));
        const std::string version = ScalarCell(detection.value("version", TJson()));
        if (!version.empty()) cell += " " + version;
    }
    return cell;
}
std::string ImportHash(const TFileFacts& facts) { return ScalarCell(At(facts, "imphash")); }
std::string Signed(const TFileFacts& facts) {
    if (facts.Report.Stage != TInspectStage::PeImage) return {};
    return At(facts, "signature").is_null() ? "no" : "yes";
}
std::string Digest(const TFileFacts& facts) {
    const TJson signature = At(facts, "signature");
    if (signature.is_null()) return {};
    const TJson matches = signature.value("digest_matches", TJson());
    if (matches.is_null()) return "not checked";
    return matches.get<bool>() ? "matches" : "does not match";
}
std::string Signer(const TFileFacts& facts) {
    return ScalarCell(At(facts, "signature", {"signer"}));
}
std::string Entropy(const TFileFacts& facts) { return ScalarCell(At(facts, "entropy")); }
std::string OverlaySize(const TFileFacts& facts) {
    const auto& overlay = facts.Content.Overlay;
    return overlay ? std::to_string(overlay->Size) : (Stage(facts) == "NoDosHeader" ? "" : "0");
}
std::string BuildTime(const TFileFacts& facts) {
    return ScalarCell(At(facts, "time_date_stamp_utc"));
}
std::string SectionCount(const TFileFacts& facts) {
    return ScalarCell(At(facts, "number_of_sections"));
}
std::string ImportCount(const TFileFacts& facts) {
    if (facts.Report.Stage != TInspectStage::PeImage) return {};
    std::size_t count = 0;
    for (const TImportedModule& module : facts.Imports.ValueOrEmpty().Modules)
        count += module.Functions.size();
    return std::to_string(count);
}
std::string ExportCount(const TFileFacts& facts) {
    if (facts.Report.Stage != TInspectStage::PeImage) return {};
    return std::to_string(facts.Exports ? facts.Exports->Functions.size() : 0);
}
std::string ResourceCount(const TFileFacts& facts) {
    if (facts.Report.Stage != TInspectStage::PeImage) return {};
    return std::to_string(facts.Resources.ValueOrEmpty().Entries.size());
}
std::string IndicatorCount(const TFileFacts& facts) {
    if (facts.Report.Stage != TInspectStage::PeImage) return {};
    return std::to_string(facts.Indicators.size());
}
std::string ClrRuntime(const TFileFacts& facts) {
    return ScalarCell(At(facts, "clr", {"runtime_version"}));
}
std::string FileVersion(const TFileFacts& facts) {
    return ScalarCell(At(facts, "version_info", {"file_version"}));
}

constexpr TCsvColumn Columns[] = {
    {"file", "the path, as given or found", File},
    {"file_bytes", "the path's bytes in Base64 when it is not UTF-8", FileBytes},
    {"size", "bytes", Size},
    {"stage", "NoDosHeader, DosOnly or PeImage", Stage},
    {"md5", "", Md5},
    {"sha1", "", Sha1},
    {"sha256", "", Sha256},
    {"format", "PE32 or PE32+", Format},
    {"machine", "", Machine},
    {"subsystem", "", Subsystem},
    {"linker", "", Linker},
    {"entry_point", "", EntryPoint},
    {"ep_section", "", EpSection},
    {"identification", "the signature databases' name", Identification},
    {"detections", "what built or packed it, in one cell", Detections},
    {"imphash", "", ImportHash},
    {"signed", "yes or no", Signed},
    {"digest", "matches, does not match or not checked", Digest},
    {"signer", "", Signer},
    {"entropy", "of the whole file", Entropy},
    {"overlay_size", "bytes", OverlaySize},
    {"time_date_stamp_utc", "the build time the header claims", BuildTime},
    {"number_of_sections", "", SectionCount},
    {"imported_functions", "", ImportCount},
    {"exported_functions", "", ExportCount},
    {"resources", "resource leaves", ResourceCount},
    {"indicators", "how many indicators the file raises", IndicatorCount},
    {"clr_runtime", ".NET runtime version", ClrRuntime},
    {"file_version", "from the version information", FileVersion},
};

const TCsvColumn* Find(std::string_view name) {
    for (const TCsvColumn& column : Columns)
        if (column.Name == name) return &column;
    return nullptr;
}

}  // namespace

std::span<const TCsvColumn> CsvColumns() { return Columns; }

std::vector<const TCsvColumn*> DefaultCsvColumns() {
    std::vector<const TCsvColumn*> columns;
    for (const std::string_view name :
         {"file", "file_bytes", "size", "sha256", "format", "machine", "subsystem",
          "identification", "detections", "imphash", "signed", "digest", "entropy", "overlay_size",
          "time_date_stamp_utc", "number_of_sections", "indicators"})
        columns.push_back(Find(name));
    return columns;
}

std::optional<std::vector<const TCsvColumn*>> ParseCsvColumns(std::string_view list,
                                                              std::string& error) {
    std::vector<const TCsvColumn*> columns;
    while (true) {
        const std::size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        const TCsvColumn* column = Find(name);
        if (column == nullptr) {
            error = std::string(name);
            return std::nullopt;
        }
        columns.push_back(column);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return columns;
}

std::string CsvField(std::string_view text) {
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quoted) return std::string(text);
    std::string field = "\"";
    for (const char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    return field + '"';
}

void WriteCsvHeader(std::ostream& out, std::span<const TCsvColumn* const> columns) {
    for (std::size_t i = 0; i < columns.size(); ++i) out << (i > 0 ? "," : "") << columns[i]->Name;
    out << "\r\n";
}

void WriteCsvRow(std::ostream& out, std::span<const TCsvColumn* const> columns,
                 const TFileFacts& facts) {
    for (std::size_t i = 0; i < columns.size(); ++i)
        out << (i > 0 ? "," : "") << CsvField(columns[i]->Cell(facts));
    out << "\r\n";
}

}  // namespace tarsik::cli
