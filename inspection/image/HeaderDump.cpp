#include "inspection/image/HeaderDump.h"

#include "inspection/image/AddressMap.h"
#include "inspection/image/HeaderFields.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/text/DisplayForms.h"
#include "inspection/text/HeaderText.h"

namespace tarsik {

namespace {

struct TFieldSpec {
    std::string_view Name;
    unsigned Width;
};

constexpr TFieldSpec DosFields[]{
    {"e_magic", 2},    {"e_cblp", 2},     {"e_cp", 2},     {"e_crlc", 2},   {"e_cparhdr", 2},
    {"e_minalloc", 2}, {"e_maxalloc", 2}, {"e_ss", 2},     {"e_sp", 2},     {"e_csum", 2},
    {"e_ip", 2},       {"e_cs", 2},       {"e_lfarlc", 2}, {"e_ovno", 2},   {"e_res", 8},
    {"e_oemid", 2},    {"e_oeminfo", 2},  {"e_res2", 20},  {"e_lfanew", 4},
};

constexpr TFieldSpec FileFields[]{
    {"Signature", 4},
    {"Machine", 2},
    {"NumberOfSections", 2},
    {"TimeDateStamp", 4},
    {"PointerToSymbolTable", 4},
    {"NumberOfSymbols", 4},
    {"SizeOfOptionalHeader", 2},
    {"Characteristics", 2},
};

// The optional header; width 0 marks the fields 8 bytes wide in PE32+ and 4 in PE32, and
// BaseOfData (width 9) exists only in PE32.
constexpr unsigned Wide = 0;
constexpr unsigned Pe32Only = 9;
constexpr TFieldSpec OptionalFields[]{
    {"Magic", 2},
    {"MajorLinkerVersion", 1},
    {"MinorLinkerVersion", 1},
    {"SizeOfCode", 4},
    {"SizeOfInitializedData", 4},
    {"SizeOfUninitializedData", 4},
    {"AddressOfEntryPoint", 4},
    {"BaseOfCode", 4},
    {"BaseOfData", Pe32Only},
    {"ImageBase", Wide},
    {"SectionAlignment", 4},
    {"FileAlignment", 4},
    {"MajorOperatingSystemVersion", 2},
    {"MinorOperatingSystemVersion", 2},
    {"MajorImageVersion", 2},
    {"MinorImageVersion", 2},
    {"MajorSubsystemVersion", 2},
    {"MinorSubsystemVersion", 2},
    {"Win32VersionValue", 4},
    {"SizeOfImage", 4},
    {"SizeOfHeaders", 4},
    {"CheckSum", 4},
    {"Subsystem", 2},
    {"DllCharacteristics", 2},
    {"SizeOfStackReserve", Wide},
    {"SizeOfStackCommit", Wide},
    {"SizeOfHeapReserve", Wide},
    {"SizeOfHeapCommit", Wide},
    {"LoaderFlags", 4},
    {"NumberOfRvaAndSizes", 4},
};

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) out += ", ";
        out += word;
    }
    return out;
}

std::string Meaning(std::string_view name, std::uint64_t value,
                    std::optional<std::uint32_t> computedChecksum) {
    const auto v16 = static_cast<std::uint16_t>(value);
    const auto v32 = static_cast<std::uint32_t>(value);
    if (name == "e_magic") return v16 == DosMagic ? "\"MZ\"" : "not \"MZ\"";
    if (name == "e_lfanew") return "the PE header lies at " + HexMarked(value);
    if (name == "Signature") return v32 == NtSignature ? "\"PE\\0\\0\"" : "not \"PE\\0\\0\"";
    if (name == "Machine") {
        const std::string_view machine = MachineName(v16);
        return machine.empty() ? "unknown" : std::string(machine);
    }
    if (name == "TimeDateStamp") return DateUtcText(v32) + (v32 ? " (as the linker claims)" : "");
    if (name == "Characteristics") return Joined(FileCharacteristicNames(v16));
    if (name == "DllCharacteristics") {
        const std::string flags = Joined(DllCharacteristicNames(v16));
        return MitigationsText(v16) + (flags.empty() ? "" : "; " + flags);
    }
    if (name == "Magic") return MagicName(v16);
    if (name == "Subsystem") return SubsystemName(v16);
    if (name == "CheckSum") return ChecksumMeaning(v32, computedChecksum);
    if (name.starts_with("SizeOf") || name.ends_with("Alignment")) return SizeText(value);
    return {};
}

// Where the inspection found the NT headers of a PE image: its e_lfanew, never negative there.
std::uint64_t NtOffset(const TImageReport& report) {
    return static_cast<std::uint32_t>(report.ELfanew);
}

}  // namespace

std::string ChecksumMeaning(std::uint32_t stored, std::optional<std::uint32_t> computed) {
    if (!computed) return stored == 0 ? "not set" : "";
    if (stored == 0) return "not set; the file's is " + HexMarked(*computed);
    return *computed == stored ? "matches the file's" : "the file's is " + HexMarked(*computed);
}

std::string_view HeaderGroupName(THeaderGroup group) {
    switch (group) {
        case THeaderGroup::Dos:
            return "DOS header";
        case THeaderGroup::File:
            return "File header";
        case THeaderGroup::Optional:
            return "Optional header";
    }
    return {};
}

std::vector<THeaderDumpRow> DumpHeaders(const TFileSource& file, const TImageReport& report,
                                        std::optional<std::uint32_t> computedChecksum) {
    std::vector<THeaderDumpRow> rows;
    if (report.Stage == TInspectStage::NoDosHeader) return rows;
    const TCheckedReader reader(file);
    auto add = [&](THeaderGroup group, std::string_view name, std::uint64_t offset,
                   unsigned width) {
        std::uint64_t value = 0;
        // Reserved runs wider than 8 bytes are shown by their first 8.
        for (unsigned i = 0; i < std::min(width, 8u); ++i)
            value |= std::uint64_t{reader.U8(offset + i).value_or(0)} << (8 * i);
        rows.push_back({group, name, offset, width, value, Meaning(name, value, computedChecksum)});
    };
    std::uint64_t at = 0;
    for (const TFieldSpec& field : DosFields) {
        add(THeaderGroup::Dos, field.Name, at, field.Width);
        at += field.Width;
    }
    if (report.Stage != TInspectStage::PeImage) return rows;
    at = NtOffset(report);
    for (const TFieldSpec& field : FileFields) {
        add(THeaderGroup::File, field.Name, at, field.Width);
        at += field.Width;
    }
    const bool wide = THeaderFields(report.Headers).Layout() == THeaderLayout::Pe32Plus;
    for (const TFieldSpec& field : OptionalFields) {
        unsigned width = field.Width;
        if (width == Pe32Only) {
            if (wide) continue;
            width = 4;
        } else if (width == Wide) {
            width = wide ? 8 : 4;
        }
        add(THeaderGroup::Optional, field.Name, at, width);
        at += width;
    }
    return rows;
}

std::vector<TSectionExtra> ReadSectionExtras(const TFileSource& file, const TImageReport& report) {
    std::vector<TSectionExtra> extras;
    if (report.Stage != TInspectStage::PeImage) return extras;
    const TCheckedReader reader(file);
    // The section table follows the optional header, 40 bytes a row.
    const std::uint64_t table = NtOffset(report) + OptionalHeaderOffset +
                                THeaderFields(report.Headers).SizeOfOptionalHeader();
    extras.reserve(report.Sections.size());
    for (std::size_t i = 0; i < report.Sections.size(); ++i) {
        const std::uint64_t at = table + SectionHeaderSize * std::uint64_t{i};
        extras.push_back({reader.U32(at + 24).value_or(0), reader.U32(at + 28).value_or(0),
                          reader.U16(at + 32).value_or(0), reader.U16(at + 34).value_or(0)});
    }
    return extras;
}

std::string_view DirectoryName(TDirectory directory) {
    static constexpr std::string_view Names[DirectoryCount]{"Export",
                                                            "Import",
                                                            "Resource",
                                                            "Exception",
                                                            "Certificate",
                                                            "Base relocation",
                                                            "Debug",
                                                            "Architecture",
                                                            "Global pointer",
                                                            "TLS",
                                                            "Load configuration",
                                                            "Bound import",
                                                            "IAT",
                                                            "Delay import",
                                                            "CLR runtime",
                                                            "Reserved"};
    return Names[static_cast<std::size_t>(directory)];
}

std::array<TDirectoryDumpRow, DirectoryCount> DumpDirectories(const TFileSource& file,
                                                              const TImageReport& report) {
    std::array<TDirectoryDumpRow, DirectoryCount> rows{};
    for (std::size_t i = 0; i < DirectoryCount; ++i) rows[i].Entry = static_cast<TDirectory>(i);
    if (report.Stage != TInspectStage::PeImage) return rows;
    const TCheckedReader reader(file);
    const THeaderFields headers(report.Headers);
    const std::uint64_t array = NtOffset(report) + DataDirectoryOffset(headers.Layout());
    const std::uint32_t count = headers.NumberOfRvaAndSizes();
    const TAddressMap map(headers, report.Sections, file.Size());
    for (std::size_t i = 0; i < DirectoryCount; ++i) {
        TDirectoryDumpRow& row = rows[i];
        const std::optional<std::uint32_t> address = reader.U32(array + DirectoryEntrySize * i);
        const std::optional<std::uint32_t> size = reader.U32(array + DirectoryEntrySize * i + 4);
        row.InFile = address && size;
        row.Address = address.value_or(0);
        row.Size = size.value_or(0);
        row.BeyondCount = i >= count;
        if (row.Address == 0) continue;
        if (row.Entry == TDirectory::Certificate) {
            row.OutsideFile = !FitsIn(file.Size(), row.Address, row.Size);
            continue;
        }
        const TMappedRva mapped = map.Map(row.Address);
        row.Section = mapped.Section;
        row.OutsideFile = mapped.Place == TRvaPlace::NoSection ||
                          (mapped.Place != TRvaPlace::ZeroFilled &&
                           !FitsIn(file.Size(), mapped.FileOffset, row.Size));
    }
    return rows;
}

}  // namespace tarsik
