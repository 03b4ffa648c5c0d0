#include "inspection/directories/Debug.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "inspection/image/ImageContext.h"

namespace tarsik {

namespace {

constexpr std::uint32_t DebugEntrySize = 28;
constexpr std::uint32_t RsdsMagic = 0x53445352;  // "RSDS"
constexpr std::uint32_t Nb10Magic = 0x3031424E;  // "NB10"
constexpr std::uint32_t RsdsPathOffset = 24;
constexpr std::uint32_t Nb10PathOffset = 16;

// Where the record's data lies in the file: its file pointer, or its address when a linker left
// the pointer zero.
std::optional<std::uint64_t> DataOffset(const TImageContext& image, const TDebugRecord& record) {
    if (record.PointerToRawData != 0) return record.PointerToRawData;
    if (record.AddressOfRawData != 0) return image.Offset(record.AddressOfRawData, 4);
    return std::nullopt;
}

std::optional<TCodeView> ReadCodeView(const TImageContext& image, const TDebugRecord& record,
                                      TParseNotes& notes) {
    const std::optional<std::uint64_t> at = DataOffset(image, record);
    if (!at) return std::nullopt;
    const TCheckedReader& reader = image.Reader();
    const std::optional<std::uint32_t> magic = reader.U32(*at);
    if (!magic) {
        notes.NoteCutShort();
        return std::nullopt;
    }
    TCodeView view;
    std::uint32_t pathOffset = 0;
    if (*magic == RsdsMagic) {
        view.Format = "RSDS";
        const std::optional<std::uint32_t> age = reader.U32(*at + 20);
        if (!age || !reader.Read(*at + 4, view.Guid)) {
            notes.NoteCutShort();
            return std::nullopt;
        }
        view.Age = *age;
        pathOffset = RsdsPathOffset;
    } else if (*magic == Nb10Magic) {
        view.Format = "NB10";
        const std::optional<std::uint32_t> signature = reader.U32(*at + 8);
        const std::optional<std::uint32_t> age = reader.U32(*at + 12);
        if (!signature || !age) {
            notes.NoteCutShort();
            return std::nullopt;
        }
        view.Signature = *signature;
        view.Age = *age;
        pathOffset = Nb10PathOffset;
    } else {
        notes.NoteMalformed("a CodeView record of an unknown format");
        return std::nullopt;
    }
    // The path ends at its zero, within the record when the record's size allows.
    std::size_t limit = MaxPdbPathLength;
    if (record.SizeOfData > pathOffset)
        limit = std::min<std::size_t>(limit, record.SizeOfData - pathOffset);
    view.Path = reader.AsciiZ(*at + pathOffset, limit);
    if (view.Path.End == TStringEnd::FileEnded) notes.NoteCutShort();
    return view;
}

}  // namespace

std::string_view DebugTypeName(std::uint32_t type) {
    static constexpr std::string_view Names[] = {
        "Unknown",    "COFF",         "CodeView",
        "FPO",        "Misc",         "Exception",
        "Fixup",      "OMAP_TO_SRC",  "OMAP_FROM_SRC",
        "Borland",    "Reserved10",   "CLSID",
        "VC_FEATURE", "POGO",         "ILTCG",
        "MPX",        "REPRO",        "EMBEDDED_PORTABLE_PDB",
        "",           "PDB_CHECKSUM", "EX_DLLCHARACTERISTICS"};
    return type < std::size(Names) ? Names[type] : std::string_view{};
}

std::string GuidText(const std::array<std::byte, 16>& guid) {
    auto byte = [&](std::size_t i) { return std::to_integer<unsigned>(guid[i]); };
    char text[40];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", byte(3),
                  byte(2), byte(1), byte(0), byte(5), byte(4), byte(7), byte(6), byte(8), byte(9),
                  byte(10), byte(11), byte(12), byte(13), byte(14), byte(15));
    return text;
}

TRead<TDebugDirectory> ReadDebugDirectory(const TImageContext& image) {
    const std::optional<TDirectoryEntry> entry = image.Directory(TDirectory::Debug);
    if (!entry) return std::nullopt;
    TRead<TDebugDirectory> read{TDebugDirectory{}};
    TDebugDirectory& result = *read;
    TParseNotes& notes = read.Notes;
    if (entry->Size % DebugEntrySize != 0)
        notes.NoteMalformed("the debug directory's size is not a whole number of records");
    const std::uint32_t count = entry->Size / DebugEntrySize;
    if (count > MaxDebugRecords)
        notes.NoteMalformed("more than " + std::to_string(MaxDebugRecords) +
                            " debug records: the rest are left out");
    const TCheckedReader& reader = image.Reader();
    for (std::uint32_t i = 0; i < count && i < MaxDebugRecords; ++i) {
        const std::uint64_t rva = entry->VirtualAddress + std::uint64_t{i} * DebugEntrySize;
        const std::optional<std::uint64_t> at =
            rva <= UINT32_MAX ? image.Offset(static_cast<std::uint32_t>(rva), DebugEntrySize)
                              : std::nullopt;
        if (!at) {
            notes.NoteCutShort();
            break;
        }
        TDebugRecord record;
        // The reads cannot fail: the map found all 28 bytes in the file.
        record.Characteristics = reader.U32(*at).value_or(0);
        record.TimeDateStamp = reader.U32(*at + 4).value_or(0);
        record.MajorVersion = reader.U16(*at + 8).value_or(0);
        record.MinorVersion = reader.U16(*at + 10).value_or(0);
        record.Type = reader.U32(*at + 12).value_or(0);
        record.SizeOfData = reader.U32(*at + 16).value_or(0);
        record.AddressOfRawData = reader.U32(*at + 20).value_or(0);
        record.PointerToRawData = reader.U32(*at + 24).value_or(0);
        if (record.Type == DebugTypeCodeView) record.CodeView = ReadCodeView(image, record, notes);
        result.Records.push_back(std::move(record));
    }
    return read;
}

}  // namespace tarsik
