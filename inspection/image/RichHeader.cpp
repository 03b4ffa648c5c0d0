#include "inspection/image/RichHeader.h"

#include <algorithm>
#include <array>
#include <bit>

#include "inspection/image/Layouts.h"
#include "inspection/io/ByteReader.h"

namespace tarsik {

namespace {

constexpr std::uint32_t RichMark = 0x68636952;   // "Rich" read as a little-endian dword
constexpr std::uint32_t StartMark = 0x536E6144;  // "DanS"
constexpr std::uint32_t PaddingSize = 12;        // three dwords after "DanS", zero once decoded
constexpr std::uint32_t EntrySize = 8;

std::uint32_t RotateLeft(std::uint32_t value, std::uint32_t by) {
    return std::rotl(value, static_cast<int>(by % 32));
}

}  // namespace

std::uint32_t RichChecksum(std::span<const std::byte> stub, std::uint32_t start,
                           std::span<const TRichEntry> entries) {
    const ByteReader bytes(stub);
    std::uint32_t sum = start;
    for (std::uint32_t at = 0; at < start; ++at) {
        if (at >= ELfanewOffset && at < ELfanewOffset + 4) continue;
        sum += RotateLeft(bytes.U8(at), at);
    }
    for (const TRichEntry& entry : entries) {
        const std::uint32_t compId = (std::uint32_t{entry.ProductId} << 16) | entry.Build;
        sum += RotateLeft(compId, entry.Count);
    }
    return sum;
}

std::optional<TRichHeader> ReadRichHeader(std::span<const std::byte> stub) {
    stub = stub.first(std::min<std::size_t>(stub.size(), RichSearchLimit));
    const ByteReader bytes(stub);
    const auto size = static_cast<std::uint32_t>(stub.size());

    // The last "Rich" on a dword after the DOS header: the one nearest the PE header.
    std::optional<std::uint32_t> rich;
    for (std::uint32_t at = DosHeaderSize; at <= size && size - at >= 4; at += 4)
        if (bytes.U32(at) == RichMark) rich = at;
    if (!rich) return std::nullopt;

    TRichHeader header;
    header.RichOffset = *rich;
    if (size - *rich < 8) {
        header.Shape = TRichShape::NoKey;
        return header;
    }
    header.Key = bytes.U32(*rich + 4);

    std::optional<std::uint32_t> start;
    for (std::uint32_t at = *rich; at >= DosHeaderSize + 4;) {
        at -= 4;
        if ((bytes.U32(at) ^ header.Key) == StartMark) {
            start = at;
            break;
        }
    }
    if (!start) {
        header.Shape = TRichShape::NoStart;
        return header;
    }
    header.StartOffset = *start;

    const std::uint32_t firstEntry = *start + 4 + PaddingSize;
    if (*rich < firstEntry || (*rich - firstEntry) % EntrySize != 0)
        header.Shape = TRichShape::HalfEntry;
    for (std::uint32_t at = firstEntry; at <= *rich && *rich - at >= EntrySize; at += EntrySize) {
        const std::uint32_t compId = bytes.U32(at) ^ header.Key;
        header.Entries.push_back({static_cast<std::uint16_t>(compId >> 16),
                                  static_cast<std::uint16_t>(compId & 0xFFFF),
                                  bytes.U32(at + 4) ^ header.Key});
    }

    header.Decoded.reserve(*rich - *start);
    for (std::uint32_t at = *start; at < *rich; ++at) {
        const auto keyByte = static_cast<std::uint8_t>(header.Key >> (8 * ((at - *start) % 4)));
        header.Decoded.push_back(std::byte{static_cast<std::uint8_t>(bytes.U8(at) ^ keyByte)});
    }

    header.Checksum = RichChecksum(stub, *start, header.Entries);
    header.ChecksumMatches = header.Checksum == header.Key;
    return header;
}

std::optional<TRichHeader> ReadRichHeader(const TFileSource& file, std::int32_t eLfanew) {
    if (eLfanew <= static_cast<std::int32_t>(DosHeaderSize)) return std::nullopt;
    std::vector<std::byte> stub(std::min(static_cast<std::uint32_t>(eLfanew), RichSearchLimit));
    stub.resize(file.ReadAt(0, stub));
    return ReadRichHeader(stub);
}

}  // namespace tarsik
