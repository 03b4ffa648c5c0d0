#include "Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <utility>

#include "inspection/detections/Detections.h"
#include "inspection/directories/Exports.h"
#include "inspection/directories/Imports.h"
#include "inspection/directories/Resources.h"
#include "inspection/image/HeaderFields.h"
#include "inspection/image/ImageContext.h"
#include "inspection/image/RichProducts.h"
#include "inspection/text/Base64.h"
#include "inspection/text/DisplayForms.h"
#include "inspection/text/HeaderText.h"
#include "inspection/text/TerminalText.h"
#include "inspection/text/Utf8.h"
#include "platform/FileHashes.h"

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

// 8-bit text as a JSON string, exactly as Dump writes Latin1ToUtf8 of it, without the tree.
void AppendLatin1Json(std::string& json, std::string_view text) {
    json += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"':
                json += "\\\"";
                break;
            case '\\':
                json += "\\\\";
                break;
            case '\b':
                json += "\\b";
                break;
            case '\t':
                json += "\\t";
                break;
            case '\n':
                json += "\\n";
                break;
            case '\f':
                json += "\\f";
                break;
            case '\r':
                json += "\\r";
                break;
            default:
                if (byte < 0x20 || byte >= 0x7F) {
                    constexpr std::string_view Hex = "0123456789abcdef";
                    json += "\\u00";
                    json += Hex[byte >> 4];
                    json += Hex[byte & 0xF];
                } else {
                    json += c;
                }
        }
    }
    json += '"';
}

std::string EntropyWithMark(const std::optional<double>& entropy) {
    if (!entropy) return "none";  // no raw data inside the file
    return EntropyText(*entropy, LikelyPacked(*entropy));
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
                     {"entropy", EntropyJson(SectionEntropy(facts, i))},
                     {"long_name",
                      i < facts.SectionNames.Names.size() && facts.SectionNames.Names[i] != row.Name
                          ? TJson(Latin1ToUtf8(facts.SectionNames.Names[i]))
                          : TJson()},
                     {"permissions", SectionPermissions(row.Characteristics)}};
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
// The database that holds a match's line, as given or found.
std::string MatchDatabase(const TFileFacts& facts, const TSignatureMatch& match) {
    return match.Database < facts.MatchDatabases.size()
               ? facts.MatchDatabases[match.Database].string()
               : std::string();
}
void MatchesJson(TJsonOut& out, const TFileFacts& facts) {
    const auto& matches = *facts.Matches;
    out.List(matches.size(), [&](std::size_t i) {
        return TJson{{"database", MatchDatabase(facts, matches[i])},
                     {"line", matches[i].Line},
                     {"name", Latin1ToUtf8(matches[i].Name)}};
    });
}
void MatchesText(TTextOut& out, const TFileFacts& facts) {
    std::ostream& stream = out.Stream();
    stream << "  Matches:\n";
    if (facts.Matches->empty()) stream << "    (none)\n";
    // FILE:LINE, as the linter and compilers write a place in a file.
    for (const TSignatureMatch& match : *facts.Matches) {
        stream << "    " << EscapeControls(MatchDatabase(facts, match)) << ':' << match.Line;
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

// The file's directory array: an entry at or past the image's NumberOfRvaAndSizes is one the
// loader and the directory readers do not read, and says so beside the value the file holds.
bool PastDeclaredCount(const TFileFacts& facts, TDirectory entry) {
    return facts.Report.Stage == TInspectStage::PeImage &&
           static_cast<std::uint32_t>(entry) >= facts.Directories.Count;
}
// Zero where the file holds no entry (it ends first, or it is no PE image).
TDirectoryEntry StoredEntry(const TFileFacts& facts, TDirectory entry) {
    return facts.Directories.Stored[static_cast<std::size_t>(entry)].value_or(TDirectoryEntry{});
}
void DirectoriesJson(TJsonOut& out, const TFileFacts& facts) {
    TJson directories = TJson::object();
    for (const TDirectoryRow& dir : DirectoryTable) {
        const TDirectoryEntry stored = StoredEntry(facts, dir.Entry);
        TJson entry = {{"rva", HexOf32(stored.VirtualAddress)}, {"size", HexOf32(stored.Size)}};
        if (PastDeclaredCount(facts, dir.Entry)) entry["past_number_of_rva_and_sizes"] = true;
        directories[std::string(dir.JsonKey)] = std::move(entry);
    }
    out.Value(directories);
}
void DirectoriesText(TTextOut& out, const TFileFacts& facts) {
    std::ostream& stream = out.Stream();
    stream << Padded("  Directories:", 18) + "RVA       SIZE\n";
    for (const TDirectoryRow& dir : DirectoryTable) {
        const TDirectoryEntry stored = StoredEntry(facts, dir.Entry);
        stream << Padded("    " + std::string(dir.Label) + ":", 18) +
                      HexOf32(stored.VirtualAddress) + "  " + HexOf32(stored.Size);
        if (PastDeclaredCount(facts, dir.Entry)) stream << "  (past NumberOfRvaAndSizes)";
        stream << '\n';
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

void AppendNumber(std::string& json, unsigned value) {
    std::array<char, 16> digits;
    json.append(digits.data(), std::to_chars(digits.begin(), digits.end(), value).ptr);
}
// What a parser found wrong, one message a line.
TJson NotesJson(const TParseNotes& notes) { return facts::NoteLines(notes); }
void NotesText(TTextOut& out, const TParseNotes& notes) {
    for (const std::string& note : facts::NoteLines(notes)) out.SubLine("Note", note);
}

// Written as text, not as JSON trees: a table may list tens of thousands of functions.
void ImportsJson(TJsonOut& out, const TFileFacts& facts) {
    const auto& modules = facts.Imports.ValueOrEmpty().Modules;
    out.RawList(modules.size(), [&](std::ostream& stream, std::size_t i) {
        const TImportedModule& module = modules[i];
        std::string json = "{\"module\":";
        AppendLatin1Json(json, module.Name);
        json += module.Delayed ? ",\"delayed\":true,\"functions\":["
                               : ",\"delayed\":false,\"functions\":[";
        for (std::size_t k = 0; k < module.Functions.size(); ++k) {
            const TImportedFunction& function = module.Functions[k];
            if (k > 0) json += ',';
            if (const std::optional<std::string_view> name = module.NameOf(function)) {
                json += "{\"name\":";
                AppendLatin1Json(json, *name);
                json += ",\"hint\":";
                AppendNumber(json, function.Hint);
            } else {
                json += "{\"ordinal\":";
                AppendNumber(json, function.Ordinal);
            }
            json += '}';
            if (json.size() >= 8192) {  // in pieces, so that a long list is never held twice
                stream << json;
                json.clear();
            }
        }
        json += "]}";
        stream << json;
    });
}
std::string Counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}
void ImportsText(TTextOut& out, const TFileFacts& facts) {
    std::ostream& stream = out.Stream();
    const auto& modules = facts.Imports.ValueOrEmpty().Modules;
    stream << "  Imports:\n";
    if (modules.empty()) stream << "    (none)\n";
    out.CutList(modules.size(), "    ", [&](std::size_t i) {
        const TImportedModule& module = modules[i];
        stream << "    " << EscapeLatin1(module.Name) << " ("
               << (module.Delayed ? "delay-loaded, " : "")
               << Counted(module.Functions.size(), "function", "functions") << ")\n";
        out.CutList(module.Functions.size(), "      ", [&](std::size_t k) {
            const TImportedFunction& function = module.Functions[k];
            if (const std::optional<std::string_view> name = module.NameOf(function))
                stream << "      " << EscapeLatin1(*name) << " (hint " << function.Hint << ")\n";
            else
                stream << "      ordinal " << function.Ordinal << '\n';
        });
    });
    NotesText(out, facts.Imports.Notes);
}

void ImportNotesJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value(NotesJson(facts.Imports.Notes));
}

void ImportHashJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value(facts.ImportHash ? TJson(*facts.ImportHash) : TJson(nullptr));
}
void ImportHashTextLine(TTextOut& out, const TFileFacts& facts) {
    out.Line("Import hash", facts.ImportHash.value_or("none"));
}

TJson OptionalText(const std::optional<std::string>& text) {
    return text ? TJson(Latin1ToUtf8(*text)) : TJson(nullptr);
}
void ExportsJson(TJsonOut& out, const TFileFacts& facts) {
    if (!facts.Exports) return out.Value(nullptr);
    const TExports& exports = *facts.Exports;
    TJson functions = TJson::array();
    for (const TExportedFunction& function : exports.Functions)
        functions.push_back({{"ordinal", function.Ordinal},
                             {"name", OptionalText(function.Name)},
                             {"rva", HexOf32(function.Rva)},
                             {"forwarder", OptionalText(function.Forwarder)}});
    out.Value({{"module", Latin1ToUtf8(exports.ModuleName)},
               {"ordinal_base", exports.OrdinalBase},
               {"functions", std::move(functions)},
               {"notes", NotesJson(facts.Exports.Notes)}});
}
void ExportsText(TTextOut& out, const TFileFacts& facts) {
    if (!facts.Exports) return out.Line("Exports", "none");
    const TExports& exports = *facts.Exports;
    out.Line("Exports", EscapeLatin1(exports.ModuleName) + ", ordinal base " +
                            std::to_string(exports.OrdinalBase) + ", " +
                            Counted(exports.Functions.size(), "function", "functions"));
    std::ostream& stream = out.Stream();
    out.CutList(exports.Functions.size(), "    ", [&](std::size_t i) {
        const TExportedFunction& function = exports.Functions[i];
        stream << "    " << Padded(std::to_string(function.Ordinal), 7)
               << (function.Name ? EscapeLatin1(*function.Name) : "(no name)");
        if (function.Forwarder)
            stream << " -> " << EscapeLatin1(*function.Forwarder) << '\n';
        else
            stream << " at " << HexOf32(function.Rva) << '\n';
    });
    NotesText(out, facts.Exports.Notes);
}

// The tree, and the two leaves the report reads, in one walk.
TJson ResourceIdJson(const TResourceId& id) { return id.Name ? TJson(*id.Name) : TJson(id.Id); }
void ResourcesJson(TJsonOut& out, const TFileFacts& facts) {
    const auto& entries = facts.Resources.ValueOrEmpty().Entries;
    out.List(entries.size(), [&](std::size_t i) {
        const TResourceEntry& entry = entries[i];
        return TJson{{"type", ResourceIdJson(entry.Type)},
                     {"name", ResourceIdJson(entry.Name)},
                     {"language", ResourceIdJson(entry.Language)},
                     {"rva", HexOf32(entry.DataRva)},
                     {"size", HexOf32(entry.Size)},
                     {"file_offset",
                      entry.FileOffset ? TJson(OffsetHex(*entry.FileOffset)) : TJson(nullptr)},
                     {"code_page", entry.CodePage}};
    });
}
void ResourceNotesJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value(NotesJson(facts.Resources.Notes));
}
std::string ResourceIdText(const TResourceId& id, bool isType) {
    if (id.Name) return '"' + EscapeControls(*id.Name) + '"';
    std::string text = std::to_string(id.Id);
    if (isType && !ResourceTypeName(id.Id).empty())
        text += " (" + std::string(ResourceTypeName(id.Id)) + ")";
    return text;
}
void ResourcesText(TTextOut& out, const TFileFacts& facts) {
    const auto& entries = facts.Resources.ValueOrEmpty().Entries;
    out.Line("Resources", Counted(entries.size(), "entry", "entries"));
    std::ostream& stream = out.Stream();
    out.CutList(entries.size(), "    ", [&](std::size_t i) {
        const TResourceEntry& entry = entries[i];
        stream << "    " << Padded(ResourceIdText(entry.Type, true), 22)
               << Padded(ResourceIdText(entry.Name, false), 12)
               << Padded(ResourceIdText(entry.Language, false), 8) << "at "
               << HexOf32(entry.DataRva) << ", size " << HexOf32(entry.Size) << ", file offset "
               << (entry.FileOffset ? OffsetHex(*entry.FileOffset) : "none") << '\n';
    });
    NotesText(out, facts.Resources.Notes);
}

TJson VersionJson(const std::optional<std::array<std::uint16_t, 4>>& version) {
    return version ? TJson(VersionText(*version)) : TJson(nullptr);
}
void VersionInfoJson(TJsonOut& out, const TFileFacts& facts) {
    if (!facts.VersionInfo) return out.Value(nullptr);
    const TVersionInfo& info = *facts.VersionInfo;
    TJson strings = TJson::array();
    for (const TVersionString& string : info.Strings)
        strings.push_back({{"table", string.Table}, {"key", string.Key}, {"value", string.Value}});
    out.Value({{"file_version", VersionJson(info.FileVersion)},
               {"product_version", VersionJson(info.ProductVersion)},
               {"strings", std::move(strings)}});
}
void VersionInfoText(TTextOut& out, const TFileFacts& facts) {
    if (!facts.VersionInfo) return out.Line("Version info", "none");
    const TVersionInfo& info = *facts.VersionInfo;
    out.Stream() << "  Version information:\n";
    auto version = [](const auto& v) { return v ? VersionText(*v) : std::string("none"); };
    out.SubLine("File version", version(info.FileVersion));
    out.SubLine("Product version", version(info.ProductVersion));
    out.CutList(info.Strings.size(), "    ", [&](std::size_t i) {
        out.SubLine(EscapeControls(info.Strings[i].Key), EscapeControls(info.Strings[i].Value));
    });
}

void ManifestJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value(facts.Manifest ? TJson(facts.Manifest->Text) : TJson(nullptr));
}
void ManifestText(TTextOut& out, const TFileFacts& facts) {
    if (!facts.Manifest) return out.Line("Manifest", "none");
    const std::string& text = facts.Manifest->Text;
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    out.Line("Manifest", Counted(text.size(), "byte", "bytes"));
    out.CutList(lines.size(), "    ",
                [&](std::size_t i) { out.Stream() << "    " << EscapeControls(lines[i]) << '\n'; });
}

// The directory parsers' facts. Text from the file (paths, names) is shown as UTF-8 where it is
// that, with every other byte escaped.
std::string ShownUtf8(std::string_view bytes) {
    return IsValidUtf8(bytes) ? std::string(bytes) : EscapeControls(bytes);
}

// A virtual address as wide as the image's pointers.
std::string VaHex(std::uint64_t va, bool is64Bit) {
    return is64Bit ? HexOf64(va) : HexOf32(static_cast<std::uint32_t>(va));
}

// The Rich header, each entry with the tool and release its product id and build name.
std::string_view RichShapeText(TRichShape shape) {
    switch (shape) {
        case TRichShape::Whole:
            return "whole";
        case TRichShape::NoKey:
            return "cut short: no key after \"Rich\"";
        case TRichShape::NoStart:
            return "malformed: no \"DanS\" under the key";
        case TRichShape::HalfEntry:
            return "malformed: half an entry";
    }
    return "";
}
TJson RichEntryJson(const TRichEntry& entry) {
    const TRichProduct product = RichProductOf(entry.ProductId, entry.Build);
    const std::string_view tool = RichToolText(product.Tool);
    return {{"product_id", entry.ProductId},
            {"build", entry.Build},
            {"count", entry.Count},
            {"tool", tool.empty() ? TJson(nullptr) : TJson(tool)},
            {"toolset", product.Toolset.empty() ? TJson(nullptr) : TJson(product.Toolset)},
            {"release", product.Release ? TJson(*product.Release) : TJson(nullptr)}};
}
void RichJson(TJsonOut& out, const TFileFacts& facts) {
    if (!facts.Rich) return out.Value(nullptr);
    const TRichHeader& rich = *facts.Rich;
    TJson entries = TJson::array();
    for (const TRichEntry& entry : rich.Entries) entries.push_back(RichEntryJson(entry));
    out.Value({{"offset", HexOf32(rich.StartOffset)},
               {"key", HexOf32(rich.Key)},
               {"checksum", HexOf32(rich.Checksum)},
               {"checksum_matches", rich.ChecksumMatches},
               {"shape", RichShapeText(rich.Shape)},
               {"hash", facts.RichHash.empty() ? TJson(nullptr) : TJson(facts.RichHash)},
               {"entries", std::move(entries)}});
}
void RichText(TTextOut& out, const TFileFacts& facts) {
    if (!facts.Rich) return out.Line("Rich header", "none");
    const TRichHeader& rich = *facts.Rich;
    out.Line("Rich header", "key " + HexOf32(rich.Key) + ", checksum " +
                                (rich.ChecksumMatches ? "matches" : "does not match") + ", " +
                                std::string(RichShapeText(rich.Shape)));
    if (!facts.RichHash.empty()) out.SubLine("Hash", facts.RichHash);
    out.CutList(rich.Entries.size(), "    ", [&](std::size_t i) {
        const TRichEntry& entry = rich.Entries[i];
        const TRichProduct product = RichProductOf(entry.ProductId, entry.Build);
        std::string what(RichToolText(product.Tool));
        if (!product.Toolset.empty()) what += ", " + std::string(product.Toolset);
        if (product.Release) what += ", " + std::string(*product.Release);
        out.Stream() << "    product " << entry.ProductId << " build " << entry.Build << " x"
                     << entry.Count << (what.empty() ? "" : " (" + what + ")") << '\n';
    });
}

std::string DebugTypeText(std::uint32_t type) {
    const std::string_view name = DebugTypeName(type);
    return name.empty() ? std::to_string(type) : std::string(name);
}
TJson CodeViewJson(const TCodeView& view) {
    const bool rsds = view.Format == "RSDS";
    return TJson{{"format", view.Format},
                 {"guid", rsds ? TJson(GuidText(view.Guid)) : TJson()},
                 {"signature", rsds ? TJson() : TJson(HexOf32(view.Signature))},
                 {"age", view.Age},
                 {"path", ShownUtf8(view.Path.Text)},
                 {"path_complete", view.Path.End == TStringEnd::Terminated}};
}
void DebugJson(TJsonOut& out, const TFileFacts& facts) {
    const auto& records = facts.Debug.ValueOrEmpty().Records;
    out.List(records.size(), [&](std::size_t i) {
        const TDebugRecord& record = records[i];
        const std::string_view name = DebugTypeName(record.Type);
        return TJson{{"type", record.Type},
                     {"type_name", name.empty() ? TJson() : TJson(name)},
                     {"time_date_stamp", HexOf32(record.TimeDateStamp)},
                     {"version", std::to_string(record.MajorVersion) + "." +
                                     std::to_string(record.MinorVersion)},
                     {"size", HexOf32(record.SizeOfData)},
                     {"address", HexOf32(record.AddressOfRawData)},
                     {"file_offset", HexOf32(record.PointerToRawData)},
                     {"codeview", record.CodeView ? CodeViewJson(*record.CodeView) : TJson()}};
    });
}
void DebugText(TTextOut& out, const TFileFacts& facts) {
    const auto& records = facts.Debug.ValueOrEmpty().Records;
    out.Line("Debug", records.empty()       ? "none"
                      : records.size() == 1 ? "1 record"
                                            : std::to_string(records.size()) + " records");
    out.CutList(records.size(), "    ", [&](std::size_t i) {
        const TDebugRecord& record = records[i];
        out.SubLine(DebugTypeText(record.Type), "size " + HexOf32(record.SizeOfData) +
                                                    ", address " +
                                                    HexOf32(record.AddressOfRawData) + ", offset " +
                                                    HexOf32(record.PointerToRawData));
        if (const auto& view = record.CodeView) {
            out.SubLine("  PDB", EscapeControls(view->Path.Text) +
                                     (view->Path.End == TStringEnd::Terminated ? "" : " (cut)"));
            out.SubLine("  " + view->Format,
                        (view->Format == "RSDS" ? "GUID " + GuidText(view->Guid)
                                                : "signature " + HexOf32(view->Signature)) +
                            ", age " + std::to_string(view->Age));
        }
    });
    NotesText(out, facts.Debug.Notes);
}

void TlsJson(TJsonOut& out, const TFileFacts& facts) {
    if (!facts.Tls) return out.Value(nullptr);
    const TTlsDirectory& tls = *facts.Tls;
    TJson callbacks = TJson::array();
    for (const std::uint64_t va : tls.Callbacks) callbacks.push_back(VaHex(va, tls.Is64Bit));
    out.Value({{"start_address_of_raw_data", VaHex(tls.StartAddressOfRawData, tls.Is64Bit)},
               {"end_address_of_raw_data", VaHex(tls.EndAddressOfRawData, tls.Is64Bit)},
               {"address_of_index", VaHex(tls.AddressOfIndex, tls.Is64Bit)},
               {"address_of_callbacks", VaHex(tls.AddressOfCallBacks, tls.Is64Bit)},
               {"size_of_zero_fill", HexOf32(tls.SizeOfZeroFill)},
               {"characteristics", HexOf32(tls.Characteristics)},
               {"callbacks", callbacks},
               {"callbacks_cut", facts.Tls.Notes.CutShort},
               {"notes", NotesJson(facts.Tls.Notes)}});
}
void TlsText(TTextOut& out, const TFileFacts& facts) {
    if (!facts.Tls) {
        out.Line("TLS callbacks", "none");
        return NotesText(out, facts.Tls.Notes);  // a directory the file does not hold
    }
    const TTlsDirectory& tls = *facts.Tls;
    out.Line("TLS callbacks", std::to_string(tls.Callbacks.size()) +
                                  (facts.Tls.Notes.CutShort ? " (the list is cut)" : "") +
                                  ", list at " + VaHex(tls.AddressOfCallBacks, tls.Is64Bit));
    out.CutList(tls.Callbacks.size(), "    ", [&](std::size_t i) {
        out.Stream() << "    " << VaHex(tls.Callbacks[i], tls.Is64Bit) << '\n';
    });
    NotesText(out, facts.Tls.Notes);
}

// The flags a reader asks about, by name.
constexpr std::pair<TClrFlag, std::string_view> ClrFlagNames[] = {
    {ClrIlOnly, "il_only"},
    {Clr32BitRequired, "32bit_required"},
    {Clr32BitPreferred, "32bit_preferred"},
    {ClrStrongNameSigned, "strong_name_signed"},
    {ClrNativeEntryPoint, "native_entry_point"},
};
std::string ClrRuntimeVersion(const TClrHeader& clr) {
    return std::to_string(clr.MajorRuntimeVersion) + "." + std::to_string(clr.MinorRuntimeVersion);
}
void ClrJson(TJsonOut& out, const TFileFacts& facts) {
    if (!facts.Clr) return out.Value(nullptr);
    const TClrHeader& clr = *facts.Clr;
    TJson flagNames = TJson::array();
    for (const auto& [flag, name] : ClrFlagNames)
        if (clr.Flags & flag) flagNames.push_back(name);
    const bool native = clr.Flags & ClrNativeEntryPoint;
    TJson streams = TJson::array();
    if (clr.Metadata)
        for (const TClrStream& stream : clr.Metadata->Streams)
            streams.push_back({{"name", ShownUtf8(stream.Name)},
                               {"offset", HexOf32(stream.Offset)},
                               {"size", HexOf32(stream.Size)}});
    out.Value(
        {{"runtime_version", ClrRuntimeVersion(clr)},
         {"flags", HexOf32(clr.Flags)},
         {"flag_names", flagNames},
         {"entry_point_token", native ? TJson() : TJson(HexOf32(clr.EntryPoint))},
         {"entry_point_rva", native ? TJson(HexOf32(clr.EntryPoint)) : TJson()},
         {"metadata_rva", HexOf32(clr.MetaData.VirtualAddress)},
         {"metadata_size", HexOf32(clr.MetaData.Size)},
         {"metadata_version", clr.Metadata ? TJson(ShownUtf8(clr.Metadata->Version)) : TJson()},
         {"streams", streams},
         {"notes", NotesJson(facts.Clr.Notes)}});
}
void ClrText(TTextOut& out, const TFileFacts& facts) {
    if (!facts.Clr) return out.Line(".NET", "none");
    const TClrHeader& clr = *facts.Clr;
    std::string flags = HexOf32(clr.Flags);
    for (const auto& [flag, name] : ClrFlagNames)
        if (clr.Flags & flag) flags += " " + std::string(name);
    out.Line(".NET", "runtime " + ClrRuntimeVersion(clr) + ", metadata " +
                         (clr.Metadata ? EscapeControls(clr.Metadata->Version) : "none"));
    out.SubLine("Flags", flags);
    out.SubLine((clr.Flags & ClrNativeEntryPoint) ? "Entry point RVA" : "Entry point token",
                HexOf32(clr.EntryPoint));
    if (clr.Metadata) {
        std::string names;
        for (const TClrStream& stream : clr.Metadata->Streams)
            names += (names.empty() ? "" : " ") + EscapeControls(stream.Name);
        out.SubLine("Streams", names.empty() ? "none" : names);
    }
    NotesText(out, facts.Clr.Notes);
}

const platform::TAuthenticode* AuthenticodeOf(const TFileFacts& facts) {
    return tarsik::facts::AuthenticodeOf(facts.Signature);
}

// Null when the file's digest could not be made (no place to skip, an unknown algorithm).
TJson DigestMatches(const TFileFacts& facts) {
    const std::optional<bool> matches =
        tarsik::facts::DigestMatches(facts.Signature, facts.Content);
    return matches ? TJson(*matches) : TJson(nullptr);
}
std::string DigestVerdict(const TJson& matches) {
    if (matches.is_null()) return "digest not checked";
    return matches.get<bool>() ? "digest matches" : "digest does not match";
}
std::string DigestAlgorithmText(const platform::TAuthenticode& signature) {
    const std::string_view name = DigestAlgorithmName(signature.DigestAlgorithmOid);
    return name.empty() ? signature.DigestAlgorithmOid : std::string(name);
}
std::string CertificateTypeText(std::uint16_t type) {
    const std::string_view name = CertificateTypeName(type);
    return name.empty() ? HexOf16(type) : std::string(name);
}

void SignatureJson(TJsonOut& out, const TFileFacts& facts) {
    if (!facts.Signature) return out.Value(nullptr);
    const tarsik::facts::TSignatureFacts& signature = *facts.Signature;
    TJson entries = TJson::array();
    for (const TCertificateEntry& entry : signature.Table.Entries)
        entries.push_back({{"offset", OffsetHex(entry.Offset)},
                           {"length", HexOf32(entry.Length)},
                           {"revision", HexOf16(entry.Revision)},
                           {"type", HexOf16(entry.Type)},
                           {"type_name", CertificateTypeName(entry.Type).empty()
                                             ? TJson()
                                             : TJson(CertificateTypeName(entry.Type))},
                           {"data_offset", OffsetHex(entry.Data.Offset)},
                           {"data_size", OffsetHex(entry.Data.Size)}});
    const platform::TAuthenticode* authenticode = AuthenticodeOf(facts);
    TJson malformed;
    if (signature.Authenticode && !signature.Authenticode->Signature)
        malformed = signature.Authenticode->Problem;
    // Every signer, the first one as signer and issuer say too, then those of nested signatures
    // and further entries.
    TJson signers = TJson::array();
    if (authenticode) {
        const auto add = [&](const std::string& signer, const std::string& issuer,
                             const std::string& algorithm) {
            const std::string_view name = DigestAlgorithmName(algorithm);
            signers.push_back(
                TJson{{"signer", ShownUtf8(signer)},
                      {"issuer", ShownUtf8(issuer)},
                      {"digest_algorithm", name.empty() ? algorithm : std::string(name)}});
        };
        add(authenticode->Signer, authenticode->Issuer, authenticode->DigestAlgorithmOid);
        for (const platform::TFurtherSigner& further : authenticode->FurtherSigners)
            add(further.Signer, further.Issuer, further.DigestAlgorithmOid);
    }
    out.Value(
        {{"offset", HexOf32(signature.Table.Offset)},
         {"size", HexOf32(signature.Table.Size)},
         {"entries", entries},
         {"signer", authenticode ? TJson(ShownUtf8(authenticode->Signer)) : TJson()},
         {"issuer", authenticode ? TJson(ShownUtf8(authenticode->Issuer)) : TJson()},
         {"digest_algorithm", authenticode ? TJson(DigestAlgorithmText(*authenticode)) : TJson()},
         {"digest", authenticode ? TJson(StrToHex(authenticode->Digest)) : TJson()},
         {"file_digest", facts.Content.AuthenticodeDigest
                             ? TJson(StrToHex(*facts.Content.AuthenticodeDigest))
                             : TJson()},
         {"digest_matches", DigestMatches(facts)},
         {"signers", signers},
         {"malformed", malformed},
         {"notes", NotesJson(signature.Notes)}});
}
void SignatureText(TTextOut& out, const TFileFacts& facts) {
    if (!facts.Signature) return out.Line("Signature", "none");
    const tarsik::facts::TSignatureFacts& signature = *facts.Signature;
    const auto& entries = signature.Table.Entries;
    out.Line("Signature", std::to_string(entries.size()) +
                              (entries.size() == 1 ? " entry" : " entries") + " at " +
                              HexOf32(signature.Table.Offset) + ", size " +
                              HexOf32(signature.Table.Size));
    out.CutList(entries.size(), "    ", [&](std::size_t i) {
        out.SubLine("Entry", CertificateTypeText(entries[i].Type) + ", revision " +
                                 HexOf16(entries[i].Revision) + ", length " +
                                 HexOf32(entries[i].Length));
    });
    if (const platform::TAuthenticode* authenticode = AuthenticodeOf(facts)) {
        out.SubLine("Signer", EscapeControls(authenticode->Signer));
        out.SubLine("Issuer", EscapeControls(authenticode->Issuer));
        out.SubLine("Digest", DigestAlgorithmText(*authenticode) + ", " +
                                  DigestVerdict(DigestMatches(facts)));
        for (const platform::TFurtherSigner& further : authenticode->FurtherSigners) {
            const std::string_view name = DigestAlgorithmName(further.DigestAlgorithmOid);
            out.SubLine("Also signed by",
                        EscapeControls(further.Signer) + " (" +
                            (name.empty() ? further.DigestAlgorithmOid : std::string(name)) + ")");
            out.SubLine("Issuer", EscapeControls(further.Issuer));
        }
    } else if (signature.Authenticode) {
        out.SubLine("Authenticode", "malformed: " + signature.Authenticode->Problem);
    }
    NotesText(out, signature.Notes);
}

// --- what the file is, every header decoded, the directories analysts look at, indicators ------

std::string KindText(const TFileFacts& facts) {
    return FileKindText(facts.Kind) + (facts.Kind.Is64Bit ? ", 64-bit" : ", 32-bit");
}
void FileKindJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value({{"text", FileKindText(facts.Kind)},
               {"dll", facts.Kind.Kind == TFileKind::Dll},
               {"driver", facts.Kind.Kind == TFileKind::Driver},
               {"dotnet", facts.Kind.DotNet},
               {"bits", facts.Kind.Is64Bit ? 64 : 32}});
}
void FileKindTextLine(TTextOut& out, const TFileFacts& facts) {
    out.Line("What it is", KindText(facts));
}

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : ", ") + word;
    return out;
}

// The raw value as wide as its field, "0x" and its digits.
std::string FieldHex(std::uint64_t value, unsigned width) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%0*llX", static_cast<int>(std::min(width, 8u) * 2),
                  static_cast<unsigned long long>(value));
    return buffer;
}

void HeaderDumpJson(TJsonOut& out, const TFileFacts& facts) {
    const auto& rows = facts.HeaderDump;
    out.List(rows.size(), [&](std::size_t i) {
        const THeaderDumpRow& row = rows[i];
        return TJson{{"group", HeaderGroupName(row.Group)},
                     {"name", row.Name},
                     {"offset", HexMarked(row.Offset)},
                     {"value", FieldHex(row.Value, row.Width)},
                     {"meaning", row.Meaning.empty() ? TJson() : TJson(row.Meaning)}};
    });
}
// The fields whose values say little without words.
void HeaderDumpText(TTextOut& out, const TFileFacts& facts) {
    out.Stream() << "  Header fields in words:\n";
    for (const THeaderDumpRow& row : facts.HeaderDump) {
        if (row.Name != "Machine" && row.Name != "Characteristics" && row.Name != "Magic" &&
            row.Name != "Subsystem" && row.Name != "DllCharacteristics" && row.Name != "CheckSum" &&
            row.Name != "TimeDateStamp")
            continue;
        out.SubLine(row.Name, FieldHex(row.Value, row.Width) +
                                  (row.Meaning.empty() ? "" : " " + row.Meaning));
    }
}

std::string DirectorySection(const TFileFacts& facts, const TDirectoryDumpRow& row) {
    if (!row.Section) return {};
    const std::size_t i = *row.Section;
    const auto& names = facts.SectionNames.Names;
    return i < names.size()                   ? names[i]
           : i < facts.Report.Sections.size() ? facts.Report.Sections[i].Name
                                              : std::string();
}
void DataDirectoriesJson(TJsonOut& out, const TFileFacts& facts) {
    const auto& rows = facts.DirectoryDump;
    out.List(rows.size(), [&](std::size_t i) {
        const TDirectoryDumpRow& row = rows[i];
        const std::string section = DirectorySection(facts, row);
        return TJson{{"index", i},
                     {"name", DirectoryName(row.Entry)},
                     {"address", HexOf32(row.Address)},
                     {"size", HexOf32(row.Size)},
                     {"section", row.Section ? TJson(Latin1ToUtf8(section)) : TJson()},
                     {"in_file", row.InFile},
                     {"beyond_count", row.BeyondCount},
                     {"outside_file", row.OutsideFile}};
    });
}
void DataDirectoriesText(TTextOut& out, const TFileFacts& facts) {
    out.Stream() << "  Data directories:\n";
    for (const TDirectoryDumpRow& row : facts.DirectoryDump) {
        if (row.Address == 0 && row.Size == 0) continue;
        std::string text = HexOf32(row.Address) + "  " + HexOf32(row.Size);
        if (row.Section) text += "  in " + EscapeLatin1(DirectorySection(facts, row));
        if (row.BeyondCount) text += "  (beyond NumberOfRvaAndSizes)";
        if (row.OutsideFile) text += "  (outside the file)";
        out.SubLine(DirectoryName(row.Entry), text);
    }
}

void SectionNamesText(TTextOut& out, const TFileFacts& facts) {
    const auto& names = facts.SectionNames.Names;
    for (std::size_t i = 0; i < names.size() && i < facts.Report.Sections.size(); ++i)
        if (names[i] != facts.Report.Sections[i].Name)
            out.SubLine("Long name", EscapeLatin1(facts.Report.Sections[i].Name) + " = " +
                                         EscapeLatin1(names[i]));
}
bool HasLongNames(const TFileFacts& facts) {
    const auto& names = facts.SectionNames.Names;
    for (std::size_t i = 0; i < names.size() && i < facts.Report.Sections.size(); ++i)
        if (names[i] != facts.Report.Sections[i].Name) return true;
    return false;
}

TJson OptionalHex(const std::optional<std::uint64_t>& value) {
    return value ? TJson(HexMarked(*value)) : TJson();
}
void LoadConfigJson(TJsonOut& out, const TFileFacts& facts) {
    if (!facts.LoadConfig) return out.Value(nullptr);
    const TLoadConfig& c = *facts.LoadConfig;
    TJson flags = TJson::array();
    if (c.GuardFlags)
        for (const std::string& name : GuardFlagNames(*c.GuardFlags)) flags.push_back(name);
    out.Value({{"size", HexOf32(c.Size)},
               {"security_cookie", OptionalHex(c.SecurityCookie)},
               {"se_handler_table", OptionalHex(c.SEHandlerTable)},
               {"se_handler_count", c.SEHandlerCount ? TJson(*c.SEHandlerCount) : TJson()},
               {"guard_cf_function_table", OptionalHex(c.GuardCFFunctionTable)},
               {"guard_cf_function_count",
                c.GuardCFFunctionCount ? TJson(*c.GuardCFFunctionCount) : TJson()},
               {"guard_flags", c.GuardFlags ? TJson(HexOf32(*c.GuardFlags)) : TJson()},
               {"guard_flag_names", flags},
               {"notes", NotesJson(facts.LoadConfig.Notes)}});
}
void LoadConfigText(TTextOut& out, const TFileFacts& facts) {
    if (!facts.LoadConfig) return out.Line("Load config", "none");
    const TLoadConfig& c = *facts.LoadConfig;
    out.Line("Load config", "size " + HexOf32(c.Size));
    if (c.SecurityCookie) out.SubLine("Security cookie", HexMarked(*c.SecurityCookie));
    if (c.SEHandlerCount) out.SubLine("SEH count", std::to_string(*c.SEHandlerCount));
    if (c.GuardCFFunctionCount)
        out.SubLine("CFG functions", std::to_string(*c.GuardCFFunctionCount));
    if (c.GuardFlags)
        out.SubLine("Guard flags",
                    HexOf32(*c.GuardFlags) + " " + Joined(GuardFlagNames(*c.GuardFlags)));
    NotesText(out, facts.LoadConfig.Notes);
}

void RelocationsJson(TJsonOut& out, const TFileFacts& facts) {
    if (!facts.Relocations) return out.Value(nullptr);
    const TRelocations& r = *facts.Relocations;
    TJson types = TJson::object();
    for (unsigned type = 0; type < r.ByType.size(); ++type)
        if (r.ByType[type] != 0) types[std::string(RelocationTypeName(type))] = r.ByType[type];
    out.Value({{"blocks", r.Blocks},
               {"entries", r.Entries},
               {"by_type", types},
               {"notes", NotesJson(facts.Relocations.Notes)}});
}
void RelocationsText(TTextOut& out, const TFileFacts& facts) {
    if (!facts.Relocations) return out.Line("Relocations", "none");
    const TRelocations& r = *facts.Relocations;
    std::string types;
    for (unsigned type = 0; type < r.ByType.size(); ++type)
        if (r.ByType[type] != 0)
            types += (types.empty() ? "" : ", ") + std::string(RelocationTypeName(type)) + " " +
                     std::to_string(r.ByType[type]);
    out.Line("Relocations", std::to_string(r.Blocks) + " blocks, " + std::to_string(r.Entries) +
                                " entries" + (types.empty() ? "" : " (" + types + ")"));
    NotesText(out, facts.Relocations.Notes);
}

void ExceptionsJson(TJsonOut& out, const TFileFacts& facts) {
    if (!facts.Exceptions) return out.Value(nullptr);
    const TExceptions& e = *facts.Exceptions;
    out.Value({{"entries", e.Entries},
               {"entry_size", e.EntrySize},
               {"entries_in_file", e.EntriesInFile},
               {"notes", NotesJson(facts.Exceptions.Notes)}});
}
void ExceptionsText(TTextOut& out, const TFileFacts& facts) {
    if (!facts.Exceptions) return out.Line("Exceptions", "none");
    out.Line("Exceptions", std::to_string(facts.Exceptions->Entries) + " entries");
    NotesText(out, facts.Exceptions.Notes);
}

void ChecksumJson(TJsonOut& out, const TFileFacts& facts) {
    const std::uint32_t stored = Headers(facts).CheckSum();
    const auto& computed = facts.Content.Checksum;
    out.Value({{"stored", HexOf32(stored)},
               {"computed", computed ? TJson(HexOf32(*computed)) : TJson()},
               // A checksum of zero is one the linker did not set, not a wrong one.
               {"matches", computed && stored != 0 ? TJson(*computed == stored) : TJson()}});
}
void ChecksumText(TTextOut& out, const TFileFacts& facts) {
    out.Line("Checksum", HexOf32(Headers(facts).CheckSum()) + ", " +
                             ChecksumMeaning(Headers(facts).CheckSum(), facts.Content.Checksum));
}

void OverlayKindJson(TJsonOut& out, const TFileFacts& facts) {
    out.Value(tarsik::OverlayText(facts.Overlay));
}

void IndicatorsJson(TJsonOut& out, const TFileFacts& facts) {
    const auto& found = facts.Indicators;
    out.List(found.size(), [&](std::size_t i) {
        const TIndicator& indicator = found[i];
        return TJson{{"id", indicator.Id},
                     {"severity", SeverityName(indicator.Severity)},
                     {"sentence", indicator.Sentence},
                     {"evidence", Latin1ToUtf8(indicator.Evidence)},
                     {"place", EvidencePlaceName(indicator.Place)},
                     {"row", indicator.Row ? TJson(*indicator.Row) : TJson()},
                     {"offset", indicator.Offset ? TJson(HexMarked(*indicator.Offset)) : TJson()}};
    });
}
void IndicatorsText(TTextOut& out, const TFileFacts& facts) {
    out.Stream() << "  Indicators:\n";
    if (facts.Indicators.empty()) out.Stream() << "    (none)\n";
    out.CutList(facts.Indicators.size(), "    ", [&](std::size_t i) {
        const TIndicator& indicator = facts.Indicators[i];
        out.Stream() << "    [" << SeverityName(indicator.Severity) << "] " << indicator.Id << ": "
                     << EscapeLatin1(indicator.Evidence) << '\n';
    });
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

bool StringsAsked(const TFileFacts& facts) { return facts.StringsAsked.has_value(); }
void GatherStrings(const TFileSource& file, TFileFacts& facts) {
    if (!facts.StringsAsked) return;
    facts.StringsEnd = ScanStrings(file, facts.Report, *facts.StringsAsked, [&](TFoundString&& s) {
        facts.Strings.push_back(std::move(s));
        return true;
    });
    // Runs are handed on as they end: a UTF-16 run after the ASCII ones inside it.
    std::stable_sort(
        facts.Strings.begin(), facts.Strings.end(),
        [](const TFoundString& a, const TFoundString& b) { return a.Offset < b.Offset; });
}
TJson KindJson(TStringKind kind) {
    return kind == TStringKind::Text ? TJson() : TJson(StringKindName(kind));
}
void StringsJson(TJsonOut& out, const TFileFacts& facts) {
    out.Stream() << "{\"min_length\":" << facts.StringsAsked->MinLength
                 << ",\"count\":" << facts.Strings.size()
                 << ",\"cap_reached\":" << (facts.StringsEnd.CapReached ? "true" : "false")
                 << ",\"list\":";
    out.List(facts.Strings.size(), [&](std::size_t i) {
        const TFoundString& s = facts.Strings[i];
        return TJson{{"offset", OffsetHex(s.Offset)},
                     {"place", Latin1ToUtf8(s.Place)},
                     {"encoding", StringEncodingName(s.Encoding)},
                     {"kind", KindJson(s.Kind)},
                     {"length", s.Length},
                     {"text", s.Text}};
    });
    out.Stream() << '}';
}
// "0000A3F0  .rdata    utf-16le  url       http://example.com"
void StringsText(TTextOut& out, const TFileFacts& facts) {
    std::string summary = std::to_string(facts.Strings.size()) + " of at least " +
                          std::to_string(facts.StringsAsked->MinLength) + " characters";
    if (facts.StringsEnd.CapReached) summary += " (the cap was reached; the rest are not listed)";
    out.Line("Strings", summary);
    out.CutList(facts.Strings.size(), "    ", [&](std::size_t i) {
        const TFoundString& s = facts.Strings[i];
        out.Stream() << "    " << OffsetHex(s.Offset) << "  " << Padded(EscapeLatin1(s.Place), 9)
                     << ' ' << Padded(std::string(StringEncodingName(s.Encoding)), 9) << ' '
                     << Padded(std::string(StringKindName(s.Kind)), 9) << ' ' << s.Text
                     << (s.Length > s.Text.size() ? " ..." : "") << '\n';
    });
}

bool EntryCodeAsked(const TFileFacts& facts) { return facts.EntryCodeAsked.has_value(); }
void GatherEntryCode(const TFileSource& file, TFileFacts& facts) {
    if (!facts.EntryCodeAsked || facts.Report.Stage != TInspectStage::PeImage) return;
    facts.EntryCode = DisassembleEntry(TImageContext(file, facts.Report), *facts.EntryCodeAsked);
}
std::string BytesText(const std::vector<std::byte>& bytes) {
    std::string text;
    for (const std::byte b : bytes) {
        if (!text.empty()) text += ' ';
        text += HexOf8(std::to_integer<std::uint8_t>(b));
    }
    return text;
}
std::string VaText(std::uint64_t va) {
    return va <= 0xFFFFFFFFu ? HexOf32(static_cast<std::uint32_t>(va)) : HexOf64(va);
}
void EntryCodeJson(TJsonOut& out, const TFileFacts& facts) {
    const TEntryCode& code = facts.EntryCode;
    const bool done = code.State == TEntryCodeState::Disassembled;
    TJson instructions = TJson::array();
    for (const TInstruction& i : code.Instructions)
        instructions.push_back(
            {{"address", VaText(i.Address)},
             {"file_offset", OffsetHex(i.FileOffset)},
             {"bytes", BytesText(i.Bytes)},
             {"mnemonic", i.Mnemonic},
             {"operands", i.Operands},
             {"target", i.Target ? TJson(VaText(*i.Target)) : TJson()},
             {"target_import",
              i.TargetImport.empty() ? TJson() : TJson(Latin1ToUtf8(i.TargetImport))}});
    out.Value({{"architecture", code.Architecture.empty() ? TJson() : TJson(code.Architecture)},
               {"entry_address", VaText(code.EntryAddress)},
               {"problem", done ? TJson() : TJson(EntryCodeStateText(code.State))},
               {"ended_early", code.EndedEarly},
               {"instructions", std::move(instructions)}});
}
void EntryCodeText(TTextOut& out, const TFileFacts& facts) {
    const TEntryCode& code = facts.EntryCode;
    if (code.State != TEntryCodeState::Disassembled)
        return out.Line("Entry code", EntryCodeStateText(code.State));
    out.Line("Entry code",
             code.Architecture + ", " + std::to_string(code.Instructions.size()) +
                 " instructions at " + VaText(code.EntryAddress) +
                 (code.EndedEarly ? " (the bytes ended before the count asked)" : ""));
    for (const TInstruction& i : code.Instructions) {
        out.Stream() << "    " << VaText(i.Address) << "  " << Padded(BytesText(i.Bytes), 30) << ' '
                     << Padded(i.Mnemonic, 7) << ' ' << i.Operands;
        if (!i.TargetImport.empty()) out.Stream() << "  ; " << EscapeLatin1(i.TargetImport);
        out.Stream() << '\n';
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
    {.Key = "detections", .From = DosOnly, .Json = DetectionsJson},
    {.Key = "imports", .From = PeImage, .Json = ImportsJson, .Text = ImportsText},
    {.Key = "imports_notes", .From = PeImage, .Json = ImportNotesJson},
    {.Key = "imphash", .From = PeImage, .Json = ImportHashJson, .Text = ImportHashTextLine},
    {.Key = "exports", .From = PeImage, .Json = ExportsJson, .Text = ExportsText},
    {.Key = "resources", .From = PeImage, .Json = ResourcesJson, .Text = ResourcesText},
    {.Key = "resources_notes", .From = PeImage, .Json = ResourceNotesJson},
    {.Key = "version_info", .From = PeImage, .Json = VersionInfoJson, .Text = VersionInfoText},
    {.Key = "manifest", .From = PeImage, .Json = ManifestJson, .Text = ManifestText},
    {.Key = "rich", .From = PeImage, .Json = RichJson, .Text = RichText},
    {.Key = "debug", .From = PeImage, .Json = DebugJson, .Text = DebugText},
    {.Key = "tls_callbacks", .From = PeImage, .Json = TlsJson, .Text = TlsText},
    {.Key = "clr", .From = PeImage, .Json = ClrJson, .Text = ClrText},
    {.Key = "signature", .From = PeImage, .Json = SignatureJson, .Text = SignatureText},
    {.Key = "file_kind", .From = PeImage, .Json = FileKindJson, .Text = FileKindTextLine},
    {.Key = "header_fields", .From = DosOnly, .Json = HeaderDumpJson, .Text = HeaderDumpText},
    {.Key = "data_directories",
     .From = PeImage,
     .Json = DataDirectoriesJson,
     .Text = DataDirectoriesText},
    {.From = PeImage, .Text = SectionNamesText, .When = HasLongNames},
    {.Key = "load_config", .From = PeImage, .Json = LoadConfigJson, .Text = LoadConfigText},
    {.Key = "relocations", .From = PeImage, .Json = RelocationsJson, .Text = RelocationsText},
    {.Key = "exceptions", .From = PeImage, .Json = ExceptionsJson, .Text = ExceptionsText},
    {.Key = "checksum", .From = PeImage, .Json = ChecksumJson, .Text = ChecksumText},
    {.Key = "overlay_kind", .From = DosOnly, .Json = OverlayKindJson},
    {.Key = "indicators", .From = PeImage, .Json = IndicatorsJson, .Text = IndicatorsText},
    {.Key = "entry_code",
     .From = PeImage,
     .Json = EntryCodeJson,
     .Text = EntryCodeText,
     .When = EntryCodeAsked},
    {.Key = "strings",
     .From = NoDosHeader,
     .Json = StringsJson,
     .Text = StringsText,
     .When = StringsAsked},
};

}  // namespace

void TJsonOut::Value(const TJson& value) { out_ << Dump(value); }

void TJsonOut::RawList(std::size_t count,
                       const std::function<void(std::ostream&, std::size_t)>& element) {
    out_ << '[';
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out_ << ',';
        element(out_, i);
    }
    out_ << ']';
}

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

void GatherAsked(const TFileSource& file, TFileFacts& facts) {
    GatherEntryCode(file, facts);
    GatherStrings(file, facts);
}

std::optional<TJson> RowValue(std::string_view key, const TFileFacts& facts) {
    for (const TReportRow& row : Rows) {
        if (row.Key != key || !row.Json || !Shown(row, facts)) continue;
        std::ostringstream text;
        TJsonOut value(text);
        row.Json(value, facts);
        return TJson::parse(std::move(text).str(), nullptr, false);
    }
    return std::nullopt;
}

void WriteLintLine(std::ostream& out, std::string_view shownDatabase, const TLintFinding& finding) {
    // Written piece by piece: a database of blank lines gives a finding per line.
    out << shownDatabase << ':' << finding.Line << ": " << LintKindLabel(finding.Kind) << ": "
        << EscapeLatin1(finding.Text) << '\n';
}

}  // namespace tarsik::cli
