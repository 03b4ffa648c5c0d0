#include "inspection/image/DataDirectories.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "inspection/image/HeaderFields.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/ByteReader.h"

namespace tarsik {

TDataDirectories ReadDataDirectories(const TFileSource& file) {
    const TImageReport report = InspectImage(file);
    if (report.Stage != TInspectStage::PeImage) return {};
    return ReadDataDirectories(file, static_cast<std::uint32_t>(report.ELfanew),
                               THeaderFields(report.Headers).Layout());
}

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
    // The whole array in one read; entry by entry only when the file ends inside it.
    std::array<std::byte, DirectoryCount * DirectoryEntrySize> raw;
    const auto whole = std::span(raw).first(result.Count * std::size_t{DirectoryEntrySize});
    if (reader.Read(array, whole)) {
        const ByteReader entries(whole);
        for (std::uint32_t i = 0; i < result.Count; ++i)
            result.Entries[i] = TDirectoryEntry{entries.U32(DirectoryEntrySize * i),
                                                entries.U32(DirectoryEntrySize * i + 4)};
        return result;
    }
    for (std::uint32_t i = 0; i < result.Count; ++i) {
        const std::uint64_t at = array + DirectoryEntrySize * i;
        const std::optional<std::uint32_t> address = reader.U32(at);
        const std::optional<std::uint32_t> size = reader.U32(at + 4);
        if (!address || !size) {
            result.Notes.NoteCutShort();
            break;
        }
        result.Entries[i] = TDirectoryEntry{*address, *size};
    }
    return result;
}

}  // namespace tarsik
