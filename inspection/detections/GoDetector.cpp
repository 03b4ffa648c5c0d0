// Go: the build ID at the start of the code, the build-information block at the start of the
// data, and the function table's header, whose magic number changed with the runtime's releases.
// Builds that drop the first two (stripped build IDs, post-processed release binaries) keep the
// table and the runtime's version text (runtime.buildVersion), and the Go linker's ".symtab"
// section, present even when the symbols are stripped, says when the table is worth looking for.
#include <array>
#include <string>

#include "inspection/detections/DetectionContext.h"

namespace tarsik::detections {

namespace {

constexpr std::string_view BuildIdMark = "\xff Go build ID: \"";
constexpr std::string_view BuildInfoMark = "\xff Go buildinf:";
constexpr std::size_t BuildIdWindow = 4096;
// Go's own reader looks no further into the data for the block.
constexpr std::size_t BuildInfoWindow = 64 * 1024;
constexpr std::size_t BuildInfoHeader = 32;
constexpr std::size_t MaxVersionLength = 64;
constexpr std::uint64_t FunctionTableWindow = std::uint64_t{64} << 20;
constexpr std::size_t FunctionTableBlock = std::size_t{1} << 20;

struct TFunctionTableMagic {
    std::uint32_t Magic;
    std::string_view Releases;
    int FirstMinor, LastMinor;  // the go1.N releases that write it
};
constexpr std::array<TFunctionTableMagic, 4> FunctionTableMagics{{
    {0xFFFFFFFB, "go1.2 to go1.15", 2, 15},
    {0xFFFFFFFA, "go1.16 to go1.17", 16, 17},
    {0xFFFFFFF0, "go1.18 to go1.19", 18, 19},
    {0xFFFFFFF1, "go1.20 and later", 20, 1000},
}};
constexpr std::string_view VersionPrefix = "go1.";

std::optional<std::size_t> CodeSection(const TDetectionContext& context) {
    if (auto text = context.SectionIndex(".text")) return text;
    return context.Report().EpSectionIndex;
}

std::optional<std::size_t> DataSection(const TDetectionContext& context) {
    if (auto data = context.SectionIndex(".data")) return data;
    for (std::size_t i = 0; i < context.Report().Sections.size(); ++i) {
        const std::uint32_t flags = context.Report().Sections[i].Characteristics;
        if ((flags & 0x40) && (flags & 0x80000000) && !(flags & 0x20000000)) return i;
    }
    return std::nullopt;
}

struct TBuildInfo {
    std::uint64_t Offset = 0;
    std::optional<std::string> Version;
    std::string Note;  // why no version was read, when none was
};

bool LooksLikeGoVersion(std::string_view text) {
    return text.starts_with("go1") || text.starts_with("devel");
}

// The version string of a block from before go1.18, which points at a Go string header.
std::optional<std::string> VersionByPointer(const TDetectionContext& context,
                                            std::span<const std::byte> block,
                                            std::size_t pointerSize) {
    const TCheckedReader& reader = context.Reader();
    auto pointerAt = [&](std::uint64_t offset) -> std::optional<std::uint64_t> {
        return pointerSize == 8 ? reader.U64(offset)
                                : std::optional<std::uint64_t>(reader.U32(offset));
    };
    auto mapVa = [&](std::uint64_t va, std::uint32_t size) -> std::optional<std::uint64_t> {
        const std::uint64_t base = context.Headers().ImageBase();
        if (va < base || va - base > 0xFFFFFFFF) return std::nullopt;
        return context.Map().MapRange(static_cast<std::uint32_t>(va - base), size);
    };
    std::uint64_t pointer = 0;
    for (std::size_t i = 0; i < pointerSize; ++i)
        pointer |= std::uint64_t{std::to_integer<std::uint8_t>(block[16 + i])} << (8 * i);
    const auto header = mapVa(pointer, static_cast<std::uint32_t>(2 * pointerSize));
    if (!header) return std::nullopt;
    const auto data = pointerAt(*header);
    const auto length = pointerAt(*header + pointerSize);
    if (!data || !length || *length == 0 || *length > MaxVersionLength) return std::nullopt;
    const auto text = mapVa(*data, static_cast<std::uint32_t>(*length));
    if (!text) return std::nullopt;
    const auto bytes = reader.Bytes(*text, static_cast<std::size_t>(*length));
    if (!bytes) return std::nullopt;
    std::string version = PrintablePrefix(*bytes, MaxVersionLength);
    if (version.size() != *length || !LooksLikeGoVersion(version)) return std::nullopt;
    return version;
}

std::optional<TBuildInfo> ReadBuildInfo(const TDetectionContext& context) {
    const auto row = DataSection(context);
    if (!row) return std::nullopt;
    const std::vector<std::byte> data = context.SectionBytes(*row, 0, BuildInfoWindow);
    for (std::size_t at = 0; at + BuildInfoMark.size() <= data.size(); at += 16) {
        const std::span<const std::byte> rest = std::span(data).subspan(at);
        if (!StartsWith(rest, BuildInfoMark)) continue;
        TBuildInfo info{context.SectionFileOffset(*row) + at, std::nullopt, {}};
        if (rest.size() < BuildInfoHeader) {
            info.Note = "the block is cut short";
            return info;
        }
        const auto pointerSize = std::to_integer<std::size_t>(rest[14]);
        const auto flags = std::to_integer<std::uint8_t>(rest[15]);
        if (flags & 2) {
            // go1.18 on: the version inline, after its length as a one-byte varint.
            const std::size_t length = rest.size() > BuildInfoHeader
                                           ? std::to_integer<std::size_t>(rest[BuildInfoHeader])
                                           : 0;
            if (length == 0 || length > MaxVersionLength ||
                rest.size() < BuildInfoHeader + 1 + length) {
                info.Note = "its version is cut short";
                return info;
            }
            std::string version =
                PrintablePrefix(rest.subspan(BuildInfoHeader + 1, length), MaxVersionLength);
            if (version.size() == length && LooksLikeGoVersion(version))
                info.Version = version;
            else
                info.Note = "its version is not readable";
        } else if ((pointerSize == 4 || pointerSize == 8) && !(flags & 1)) {
            info.Version = VersionByPointer(context, rest, pointerSize);
            if (!info.Version) info.Note = "its version pointer leads to no version";
        } else {
            info.Note = "its layout is not one this reader knows";
        }
        return info;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> FindBuildId(const TDetectionContext& context, std::string& id) {
    const auto row = CodeSection(context);
    if (!row) return std::nullopt;
    const std::vector<std::byte> code = context.SectionBytes(*row, 0, BuildIdWindow);
    const auto at = FindText(code, BuildIdMark);
    if (!at) return std::nullopt;
    id = PrintablePrefix(std::span(code).subspan(*at + BuildIdMark.size()), 128);
    if (const std::size_t quote = id.find('"'); quote != std::string::npos) id.resize(quote);
    return context.SectionFileOffset(*row) + *at;
}

// The function table's header: magic, two zero bytes, the instruction size quantum (1, 2 or 4)
// and the pointer size (4 or 8).
struct TFunctionTable {
    std::uint64_t Offset = 0;
    const TFunctionTableMagic* Magic = nullptr;
};

std::optional<TFunctionTable> FindFunctionTableIn(const TDetectionContext& context,
                                                  std::optional<std::size_t> row) {
    if (!row) return std::nullopt;
    for (std::uint64_t skip = 0; skip < FunctionTableWindow; skip += FunctionTableBlock) {
        // Blocks overlap by a header's length, so no header is split between two.
        const std::vector<std::byte> block =
            context.SectionBytes(*row, skip, FunctionTableBlock + 8);
        for (std::size_t at = 0; at + 8 <= block.size() && at < FunctionTableBlock; at += 4) {
            const auto byte = [&](std::size_t i) {
                return std::to_integer<std::uint8_t>(block[at + i]);
            };
            if (byte(3) != 0xFF || byte(2) != 0xFF || byte(1) != 0xFF || byte(4) != 0 ||
                byte(5) != 0 || (byte(6) != 1 && byte(6) != 2 && byte(6) != 4) ||
                (byte(7) != 4 && byte(7) != 8))
                continue;
            const std::uint32_t magic = 0xFFFFFF00u | byte(0);
            for (const TFunctionTableMagic& known : FunctionTableMagics)
                if (known.Magic == magic)
                    return TFunctionTable{context.SectionFileOffset(*row) + skip + at, &known};
        }
        if (block.size() <= FunctionTableBlock) break;
    }
    return std::nullopt;
}

// The linker puts the table among the read-only data; releases before go1.16 could leave it in
// the code section.
std::optional<TFunctionTable> FindFunctionTable(const TDetectionContext& context) {
    if (auto table = FindFunctionTableIn(context, context.SectionIndex(".rdata"))) return table;
    return FindFunctionTableIn(context, context.SectionIndex(".text"));
}

bool IsDigitByte(std::byte b) {
    const auto c = std::to_integer<unsigned char>(b);
    return c >= '0' && c <= '9';
}

// "go1.26.5" standing alone between zero bytes, as the linker lays out runtime.buildVersion, and
// of a release that writes the table found; the same text inside a file name or a message has
// letters around it.
struct TVersionText {
    std::uint64_t Offset = 0;
    std::string Version;
};

std::optional<TVersionText> FindVersionText(const TDetectionContext& context,
                                            const TFunctionTableMagic& magic) {
    const auto row = context.SectionIndex(".rdata");
    if (!row) return std::nullopt;
    for (std::uint64_t skip = 0; skip < FunctionTableWindow; skip += FunctionTableBlock) {
        const std::vector<std::byte> block =
            context.SectionBytes(*row, skip, FunctionTableBlock + MaxVersionLength);
        for (std::size_t at = 1; at < block.size() && at < FunctionTableBlock + 1;) {
            const auto found = FindText(block, VersionPrefix, at);
            if (!found || *found >= FunctionTableBlock + 1) break;
            at = *found + 1;
            if (block[*found - 1] != std::byte{0}) continue;
            std::size_t end = *found + VersionPrefix.size();
            int minor = 0;
            std::size_t digits = 0;
            while (end < block.size() && IsDigitByte(block[end]) && digits < 4) {
                minor = minor * 10 + std::to_integer<int>(block[end]) - '0';
                ++end;
                ++digits;
            }
            if (digits == 0) continue;
            // An optional patch number.
            if (end + 1 < block.size() && block[end] == std::byte{'.'} &&
                IsDigitByte(block[end + 1])) {
                ++end;
                while (end < block.size() && IsDigitByte(block[end]) && end - *found < 16) ++end;
            }
            if (end >= block.size() || block[end] != std::byte{0}) continue;
            if (minor < magic.FirstMinor || minor > magic.LastMinor) continue;
            return TVersionText{context.SectionFileOffset(*row) + skip + *found,
                                PrintablePrefix(std::span(block).subspan(*found), 16)};
        }
        if (block.size() <= FunctionTableBlock) break;
    }
    return std::nullopt;
}

}  // namespace

void DetectGo(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    std::string buildId;
    const auto idAt = FindBuildId(context, buildId);
    const auto info = ReadBuildInfo(context);
    std::optional<TFunctionTable> table;
    if (!idAt && !info) {
        if (!context.HasSection(".symtab")) return;
        table = FindFunctionTable(context);
        if (!table) return;
    }

    std::string evidence;
    if (info) {
        evidence = "build information at " + Hex(info->Offset);
        evidence += info->Version ? " records " + *info->Version : " (" + info->Note + ")";
    }
    if (idAt) {
        if (!evidence.empty()) evidence += "; ";
        evidence += "Go build ID at " + Hex(*idAt);
    }
    std::optional<std::string> version = info ? info->Version : std::nullopt;
    if (!version) {
        if (!table) table = FindFunctionTable(context);
        if (table) {
            if (!evidence.empty()) evidence += "; ";
            evidence += "function table header at " + Hex(table->Offset) + ", as " +
                        std::string(table->Magic->Releases) + " write it";
            if (!idAt && !info) evidence += ", in an image with the Go linker's \".symtab\"";
            if (const auto text = FindVersionText(context, *table->Magic)) {
                version = text->Version;
                evidence +=
                    "; the runtime's version \"" + text->Version + "\" at " + Hex(text->Offset);
            }
        }
    }
    findings.push_back({TDetectionKind::Compiler, "Go", version, evidence});
}

}  // namespace tarsik::detections
