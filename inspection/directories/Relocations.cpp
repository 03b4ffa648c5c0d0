#include "inspection/directories/Relocations.h"

#include <string>
#include <utility>
#include <vector>

#include "inspection/io/ByteReader.h"

namespace tarsik {

TRead<TRelocations> ReadRelocations(const TImageContext& image) {
    const std::optional<TDirectoryEntry> entry = image.Directory(TDirectory::BaseRelocation);
    if (!entry || entry->Size == 0) return std::nullopt;
    const std::optional<std::vector<std::byte>> bytes =
        image.BytesAt(entry->VirtualAddress, entry->Size);
    if (!bytes || bytes->empty()) return std::nullopt;
    TRelocations out;
    TParseNotes notes;
    if (bytes->size() < entry->Size) notes.NoteCutShort();
    const ByteReader reader(*bytes);
    std::size_t at = 0;
    while (bytes->size() - at >= 8) {
        const std::uint32_t blockSize = reader.U32(at + 4);
        if (blockSize < 8) {
            // A zero size ends the table for the loader; anything else below a header is wrong.
            if (blockSize != 0)
                notes.NoteMalformed("a relocation block's size is below its header's");
            break;
        }
        ++out.Blocks;
        std::size_t end = at + blockSize;
        if (blockSize > bytes->size() - at) {
            notes.NoteMalformedWith([&] {
                return "relocation block " + std::to_string(out.Blocks) +
                       " runs past the directory";
            });
            end = bytes->size();
        }
        for (std::size_t e = at + 8; e + 2 <= end; e += 2) {
            ++out.ByType[reader.U16(e) >> 12];
            ++out.Entries;
        }
        at = end;
    }
    return {std::move(out), std::move(notes)};
}

std::string_view RelocationTypeName(unsigned type) {
    switch (type) {
        case 0:
            return "ABSOLUTE";
        case 1:
            return "HIGH";
        case 2:
            return "LOW";
        case 3:
            return "HIGHLOW";
        case 4:
            return "HIGHADJ";
        case 5:
            return "MIPS_JMPADDR / ARM_MOV32 / RISCV_HIGH20";
        case 7:
            return "THUMB_MOV32 / RISCV_LOW12I";
        case 8:
            return "RISCV_LOW12S / LOONGARCH_MARK_LA";
        case 9:
            return "MIPS_JMPADDR16";
        case 10:
            return "DIR64";
        default:
            return "RESERVED";
    }
}

}  // namespace tarsik
