#include "inspection/image/SectionNames.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace tarsik {

namespace {

// "/123" in decimal, or "//" followed by base-64 digits for offsets past seven decimal digits.
std::optional<std::uint64_t> StringTableOffset(std::string_view name) {
    if (name.size() < 2 || name[0] != '/') return std::nullopt;
    std::uint64_t value = 0;
    if (name[1] == '/') {
        if (name.size() < 3) return std::nullopt;
        for (const char c : name.substr(2)) {
            unsigned digit;
            if (c >= 'A' && c <= 'Z')
                digit = static_cast<unsigned>(c - 'A');
            else if (c >= 'a' && c <= 'z')
                digit = static_cast<unsigned>(c - 'a') + 26;
            else if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0') + 52;
            else if (c == '+')
                digit = 62;
            else if (c == '/')
                digit = 63;
            else
                return std::nullopt;
            value = value * 64 + digit;
        }
        return value;
    }
    for (const char c : name.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

}  // namespace

TSectionNames ReadSectionNames(const TFileSource& file, const TImageReport& report) {
    TSectionNames out;
    out.Names.reserve(report.Sections.size());
    for (const TSectionRow& row : report.Sections) out.Names.push_back(row.Name);
    if (report.Stage != TInspectStage::PeImage) return out;

    const TCheckedReader reader(file);
    // PointerToSymbolTable and NumberOfSymbols follow TimeDateStamp in the file header.
    const auto& block = report.Headers;
    auto u32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value |= std::uint32_t{std::to_integer<std::uint8_t>(block[at + i])} << (8 * i);
        return value;
    };
    const std::uint32_t symbols = u32(12);
    const std::uint32_t symbolCount = u32(16);
    std::optional<std::uint64_t> tableAt;
    std::uint32_t tableSize = 0;
    for (std::size_t i = 0; i < out.Names.size(); ++i) {
        const std::optional<std::uint64_t> offset = StringTableOffset(out.Names[i]);
        if (!offset) continue;
        if (!tableAt) {
            if (symbols == 0) {
                out.Notes.NoteMalformed("a long section name without a COFF symbol table");
                return out;
            }
            tableAt = std::uint64_t{symbols} + 18 * std::uint64_t{symbolCount};
            const std::optional<std::uint32_t> size = reader.U32(*tableAt);
            if (!size) {
                out.Notes.NoteCutShort();
                return out;
            }
            tableSize = *size;
        }
        if (*offset < 4 || *offset >= tableSize) {
            out.Notes.NoteMalformedWith([&] {
                return "section " + std::to_string(i + 1) + "'s name lies outside the string table";
            });
            continue;
        }
        const std::uint64_t room = std::min<std::uint64_t>(tableSize - *offset, MaxLongSectionName);
        const TBoundedString name =
            reader.AsciiZ(*tableAt + *offset, static_cast<std::size_t>(room));
        if (name.End == TStringEnd::FileEnded) {
            out.Notes.NoteCutShort();
            continue;
        }
        out.Names[i] = name.Text;
    }
    return out;
}

}  // namespace tarsik
