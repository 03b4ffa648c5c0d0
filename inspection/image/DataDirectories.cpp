#include "inspection/image/DataDirectories.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "inspection/image/HeaderFields.h"
#include "inspection/io/ByteReader.h"

namespace tarsik {

TDataDirectories ReadDataDirectories(const TFileSource& file, std::uint64_t nt,
                                     THeaderLayout layout) {
    TDataDirectories result;
    const TCheckedReader reader(file);
    const std::optional<std::uint32_t> declared =
        reader.U32(nt + HeaderFieldRow(THeaderField::NumberOfRvaAndSizes).Place(layout).Offset);
    if (!declared) {
        result.Notes.NoteCutShort();
        return result;
    }
    result.DeclaredCount = *declared;
    result.Count = std::min<std::uint32_t>(*declared, DirectoryCount);
    if (*declared > DirectoryCount)
        result.Notes.NoteMalformed("NumberOfRvaAndSizes is " + std::to_string(*declared) +
                                   ", more than sixteen");

    const std::uint64_t array = nt + DataDirectoryOffset(layout);
    // All sixteen in one read; entry by entry only when the file ends inside them.
    std::array<std::byte, DirectoryCount * DirectoryEntrySize> raw;
    if (reader.Read(array, raw)) {
        const ByteReader entries(raw);
        for (std::uint32_t i = 0; i < DirectoryCount; ++i)
            result.Stored[i] = TDirectoryEntry{entries.U32(DirectoryEntrySize * i),
                                               entries.U32(DirectoryEntrySize * i + 4)};
    } else {
        for (std::uint32_t i = 0; i < DirectoryCount; ++i) {
            const std::uint64_t at = array + DirectoryEntrySize * i;
            const std::optional<std::uint32_t> address = reader.U32(at);
            const std::optional<std::uint32_t> size = reader.U32(at + 4);
            if (!address || !size) break;
            result.Stored[i] = TDirectoryEntry{*address, *size};
        }
    }
    for (std::uint32_t i = 0; i < result.Count; ++i) {
        if (!result.Stored[i]) {
            result.Notes.NoteCutShort();
            break;
        }
        result.Entries[i] = result.Stored[i];
    }
    return result;
}

}  // namespace tarsik
