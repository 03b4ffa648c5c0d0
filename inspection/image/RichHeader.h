#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "inspection/io/FileSource.h"

namespace tarsik {

// The linker's record of the tools that made each object of an image, hidden between the DOS
// stub and the PE header: "DanS" and padding, then one (comp.id, count) pair per tool build, then
// "Rich" and the key every dword before it is XORed with. Only the first bytes of a file are
// searched for it, up to the PE header or RichSearchLimit, whichever comes first.
inline constexpr std::uint32_t RichSearchLimit = 64 * 1024;

struct TRichEntry {
    std::uint16_t ProductId = 0;  // the high half of the comp.id: which tool
    std::uint16_t Build = 0;      // the low half: its build number
    std::uint32_t Count = 0;      // how many objects that tool build made

    bool operator==(const TRichEntry&) const = default;
};

enum class TRichShape {
    Whole,      // "DanS", padding, whole entries, "Rich" and its key
    NoKey,      // cut short: "Rich" ends the bytes searched, so there is no key to decode with
    NoStart,    // malformed: no "DanS" before "Rich" under the key; nothing decoded
    HalfEntry,  // malformed: the bytes after the padding are not whole entries; the whole ones
                // are decoded
};

struct TRichHeader {
    TRichShape Shape = TRichShape::Whole;
    std::uint32_t RichOffset = 0;   // where "Rich" stands in the file
    std::uint32_t Key = 0;          // the dword after "Rich" (0 when NoKey)
    std::uint32_t StartOffset = 0;  // where "DanS" stands (0 when NoKey or NoStart)
    // The checksum the linker would have written as the key, from the bytes before "DanS" and the
    // entries; it equals Key in a header nobody altered.
    std::uint32_t Checksum = 0;
    bool ChecksumMatches = false;
    std::vector<TRichEntry> Entries;
    // The decoded bytes from "DanS" up to, not including, "Rich": what the "Rich header hash"
    // (their MD5) is taken over. Empty when NoKey or NoStart.
    std::vector<std::byte> Decoded;

    bool CutShort() const { return Shape == TRichShape::NoKey; }
    bool Malformed() const {
        return Shape == TRichShape::NoStart || Shape == TRichShape::HalfEntry;
    }
};

// The Rich header in the bytes before the PE header (the file's first bytes, up to e_lfanew);
// none when "Rich" is not there.
std::optional<TRichHeader> ReadRichHeader(std::span<const std::byte> stub);

// The same for a file whose DOS header the inspection read (eLfanew as it found it): none unless
// e_lfanew leaves room for a header after the DOS header. Reads at most RichSearchLimit bytes.
std::optional<TRichHeader> ReadRichHeader(const TFileSource& file, std::int32_t eLfanew);

// The checksum of a Rich header whose "DanS" stands at start in stub: start, plus each byte
// before it (the e_lfanew field left out) rotated left by its offset, plus each comp.id rotated
// left by its count.
std::uint32_t RichChecksum(std::span<const std::byte> stub, std::uint32_t start,
                           std::span<const TRichEntry> entries);

}  // namespace tarsik
