#include "inspection/image/RawData.h"

#include <algorithm>

namespace tarsik {

std::optional<TByteRange> SectionRawData(const TSectionRow& row, std::uint64_t fileSize) {
    const std::uint64_t start = row.PointerToRawData;
    if (row.SizeOfRawData == 0 || start >= fileSize) return std::nullopt;
    return TByteRange{start, std::min<std::uint64_t>(row.SizeOfRawData, fileSize - start)};
}

std::optional<TByteRange> FindOverlay(const TImageReport& report, std::uint64_t fileSize) {
    if (report.Stage != TInspectStage::PeImage) return std::nullopt;
    std::optional<std::uint64_t> end;
    for (const TSectionRow& row : report.Sections) {
        if (row.SizeOfRawData == 0) continue;
        const std::uint64_t rowEnd =
            static_cast<std::uint64_t>(row.PointerToRawData) + row.SizeOfRawData;
        end = std::max(end.value_or(0), rowEnd);
    }
    if (!end || *end >= fileSize) return std::nullopt;
    return TByteRange{*end, fileSize - *end};
}

}  // namespace tarsik
