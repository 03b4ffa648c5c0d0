#include "Report.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <ostream>
#include <utility>

#include "inspection/text/DisplayForms.h"
#include "inspection/image/HeaderFields.h"
#include "inspection/text/TerminalText.h"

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

TJson SectionJson(const TSectionRow& row, const std::optional<double>& entropy) {
    return {{"name", Latin1ToUtf8(row.Name)},
            {"virtual_size", HexOf32(row.VirtualSize)},
            {"virtual_address", HexOf32(row.VirtualAddress)},
            {"raw_size", HexOf32(row.SizeOfRawData)},
            {"raw_offset", HexOf32(row.PointerToRawData)},
            {"flags", HexOf32(row.Characteristics)},
            {"entropy", EntropyJson(entropy)}};
}

void AddContentJson(TJson& json, const TFileFacts& facts) {
    const platform::TContentFacts& content = facts.Content;
    json["hashes"] = {{"md5", content.Hashes.Md5},
                      {"sha1", content.Hashes.Sha1},
                      {"sha256", content.Hashes.Sha256}};
    json["entropy"] = RoundedEntropy(content.Entropy.File);
    if (facts.Report.Stage == TInspectStage::NoDosHeader) return;
    if (content.Overlay)
        json["overlay"] = {{"offset", OffsetHex(content.Overlay->Offset)},
                           {"size", OffsetHex(content.Overlay->Size)}};
    else
        json["overlay"] = nullptr;
    const auto built = TimeStampUtc(THeaderFields(facts.Report.Headers).TimeDateStamp());
    json["time_date_stamp_utc"] = built ? TJson(*built) : TJson(nullptr);
}

std::string Dump(const TJson& json) {
    // Names are already UTF-8; only a path that is not valid UTF-8 has bytes replaced. Everything
    // past ASCII is written as \uXXXX, so that no control character reaches a terminal raw.
    return json.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The object with its section list left empty; WriteJsonLine fills it in row by row.
TJson JsonWithoutSections(const TFileFacts& facts) {
    const TImageReport& report = facts.Report;
    TJson json;
    json["file"] = facts.Path;
    json["stage"] = StageName(report.Stage);
    if (report.Stage == TInspectStage::NoDosHeader) {
        AddContentJson(json, facts);
        return json;
    }

    const THeaderFields headers(report.Headers);
    if (report.Stage == TInspectStage::PeImage) {
        json["linker"] = LinkerText(headers.MajorLinkerVersion(), headers.MinorLinkerVersion());
        json["subsystem"] = SubsystemText(headers.Subsystem());
        json["entry_point"] = HexOf32(headers.AddressOfEntryPoint());
        json["number_of_sections"] = headers.NumberOfSections();
    }
    json["sections"] = TJson::array();
    json["ep_section"] = Latin1ToUtf8(report.EpSectionName);
    json["file_offset"] = HexOf32(report.EpFileOffset);
    json["first_bytes"] = StrToHex(report.FirstBytes);

    json["format"] = FormatName(headers.Layout());
    json["machine"] = HexOf16(headers.Machine());
    TJson fields = TJson::object();
    for (const THeaderFieldRow& row : HeaderFieldTable) {
        const std::string text = FieldText(headers, row);
        // A field the layout lacks is null, not an empty string that looks like a value.
        fields[std::string(row.JsonKey)] = text.empty() ? TJson() : TJson(text);
    }
    json["headers"] = std::move(fields);

    TJson directories = TJson::object();
    for (const TDirectoryRow& dir : DirectoryTable) {
        directories[std::string(dir.JsonKey)] = {
            {"rva", HexOf32(headers.DirectoryAddress(dir.Entry))},
            {"size", HexOf32(headers.DirectorySize(dir.Entry))}};
    }
    json["directories"] = std::move(directories);
    json["identification"] = Latin1ToUtf8(facts.Identification);
    if (facts.Matches) {
        TJson matches = TJson::array();
        for (const TSignatureMatch& match : *facts.Matches)
            matches.push_back({{"line", match.Line}, {"name", Latin1ToUtf8(match.Name)}});
        json["matches"] = std::move(matches);
    }
    AddContentJson(json, facts);
    return json;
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

void WriteContentBlock(std::ostream& out, const TFileFacts& facts) {
    const TImageReport& report = facts.Report;
    const platform::TContentFacts& content = facts.Content;
    auto line = [&out](std::string_view label, std::string_view value) {
        out << Padded("    " + std::string(label) + ":", 28) << value << '\n';
    };
    out << "  Content:\n";
    line("MD5", content.Hashes.Md5);
    line("SHA-1", content.Hashes.Sha1);
    line("SHA-256", content.Hashes.Sha256);
    line("Entropy", EntropyText(content.Entropy.File));
    if (report.Stage == TInspectStage::NoDosHeader) return;

    if (report.EpSectionIndex) {
        const std::size_t row = *report.EpSectionIndex;
        line("Entry point section",
             RowLabel(report, row) + ", entropy " + EntropyWithMark(SectionEntropy(facts, row)));
    } else {
        line("Entry point section", "none");
    }
    line("Overlay", content.Overlay ? "offset " + OffsetHex(content.Overlay->Offset) + ", size " +
                                          OffsetHex(content.Overlay->Size)
                                    : "none");
    // Reproducible builds put a hash in this field, so it is only ever a claim.
    line("Build time (claimed)",
         TimeStampUtc(THeaderFields(report.Headers).TimeDateStamp()).value_or("none"));
    if (report.Sections.empty()) return;
    out << "    Section entropy:\n";
    for (std::size_t i = 0; i < report.Sections.size(); ++i)
        out << "      " + Padded(RowLabel(report, i), 18) +
                   EntropyWithMark(SectionEntropy(facts, i)) + '\n';
}

}  // namespace

void WriteJsonLine(std::ostream& out, const TFileFacts& facts) {
    // A file may claim tens of thousands of sections; a whole JSON tree of them would take many
    // times the memory of the line, so the rows are written one at a time.
    const std::string text = Dump(JsonWithoutSections(facts));
    static constexpr std::string_view EmptySections = "\"sections\":[]";
    // Inside a JSON string every quote is escaped, so this finds the key and nothing else.
    const std::size_t at = text.find(EmptySections);
    if (at == std::string::npos) {
        out << text << '\n';
        return;
    }
    const std::size_t split = at + EmptySections.size() - 1;
    out.write(text.data(), static_cast<std::streamsize>(split));
    const auto& rows = facts.Report.Sections;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out << ',';
        out << Dump(SectionJson(rows[i], SectionEntropy(facts, i)));
    }
    out.write(text.data() + split, static_cast<std::streamsize>(text.size() - split));
    out << '\n';
}

void WriteTextBlock(std::ostream& out, const TFileFacts& facts) {
    const TImageReport& report = facts.Report;
    auto line = [&out](std::string_view label, std::string_view value) {
        out << Padded("  " + std::string(label) + ":", 22);
        out << value;
        out << '\n';
    };

    // The path stays in its own encoding; only control characters are escaped.
    out << EscapeControls(facts.Path) << '\n';
    line("Stage", StageName(report.Stage));
    if (report.Stage == TInspectStage::NoDosHeader) {
        WriteContentBlock(out, facts);
        return;
    }

    const THeaderFields headers(report.Headers);
    if (report.Stage == TInspectStage::PeImage) {
        line("Linker Info", LinkerText(headers.MajorLinkerVersion(), headers.MinorLinkerVersion()));
        line("Subsystem", SubsystemText(headers.Subsystem()));
        line("Entrypoint", HexOf32(headers.AddressOfEntryPoint()));
        line("Number of sections", std::to_string(headers.NumberOfSections()));
    }
    line("EP Section", EscapeLatin1(report.EpSectionName));
    line("File Offset", HexOf32(report.EpFileOffset));
    line("First bytes", StrToHex(report.FirstBytes));
    line("Information", EscapeLatin1(facts.Identification));
    if (facts.Matches) {
        out << "  Matches:\n";
        if (facts.Matches->empty()) out << "    (none)\n";
        for (const TSignatureMatch& match : *facts.Matches) {
            out << "    line " << match.Line;
            if (match.Name.empty())
                out << " (no name)\n";
            else
                out << ": " << EscapeLatin1(match.Name) << '\n';
        }
    }

    out << "  Sections:\n";
    if (report.Sections.empty()) {
        out << "    (none)\n";
    } else {
        out << "    Name      Virtual Size  Virtual Offset  Raw Size  Raw Offset  Flags\n";
        for (const TSectionRow& row : report.Sections) {
            out << "    " + Padded(EscapeLatin1(row.Name), 10) +
                       Padded(HexOf32(row.VirtualSize), 14) +
                       Padded(HexOf32(row.VirtualAddress), 16) +
                       Padded(HexOf32(row.SizeOfRawData), 10) +
                       Padded(HexOf32(row.PointerToRawData), 12) + HexOf32(row.Characteristics) +
                       '\n';
        }
    }

    line("Format", FormatName(headers.Layout()));
    line("Machine", MachineText(headers.Machine()));
    out << "  Header:\n";
    for (const THeaderFieldRow& row : HeaderFieldTable) {
        const std::string text = FieldText(headers, row);
        out << Padded("    " + std::string(row.Label) + ":", 28) +
                   (text.empty() ? "(none)" : text) + '\n';
    }

    out << Padded("  Directories:", 18) + "RVA       SIZE\n";
    for (const TDirectoryRow& dir : DirectoryTable) {
        out << Padded("    " + std::string(dir.Label) + ":", 18) +
                   HexOf32(headers.DirectoryAddress(dir.Entry)) + "  " +
                   HexOf32(headers.DirectorySize(dir.Entry)) + '\n';
    }
    WriteContentBlock(out, facts);
}

void WriteLintLine(std::ostream& out, std::string_view shownDatabase, const TLintFinding& finding) {
    // Written piece by piece: a database of blank lines gives a finding per line.
    out << shownDatabase << ':' << finding.Line << ": " << LintKindLabel(finding.Kind) << ": "
        << EscapeLatin1(finding.Text) << '\n';
}

}  // namespace tarsik::cli
