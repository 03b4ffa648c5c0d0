#include "inspection/image/FileRegions.h"

#include <algorithm>

#include "inspection/image/RawData.h"

namespace tarsik {

TFileRegions::TFileRegions(const TImageReport& report, std::uint64_t fileSize) {
    if (report.Stage == TInspectStage::NoDosHeader || fileSize == 0) return;
    std::vector<TFileRegion> claimed;
    // The headers run to the first section's raw data, or SizeOfHeaders when it says less.
    std::uint64_t headersEnd = fileSize;
    if (report.Stage == TInspectStage::PeImage) {
        const THeaderFields headers(report.Headers);
        if (headers.SizeOfHeaders() != 0)
            headersEnd = std::min<std::uint64_t>(headersEnd, headers.SizeOfHeaders());
    }
    for (std::size_t i = 0; i < report.Sections.size(); ++i) {
        const std::optional<TByteRange> raw = SectionRawData(report.Sections[i], fileSize);
        if (!raw) continue;
        headersEnd = std::min(headersEnd, raw->Offset);
        claimed.push_back(
            {TRegionKind::Section, raw->Offset, raw->Size, i, report.Sections[i].Name});
    }
    if (headersEnd > 0)
        claimed.insert(claimed.begin(), {TRegionKind::Headers, 0, headersEnd, {}, "header"});
    if (const std::optional<TByteRange> overlay = FindOverlay(report, fileSize))
        claimed.push_back({TRegionKind::Overlay, overlay->Offset, overlay->Size, {}, "overlay"});
    // Stable, so that of two regions starting together the earlier row keeps the byte.
    std::stable_sort(
        claimed.begin(), claimed.end(),
        [](const TFileRegion& a, const TFileRegion& b) { return a.Offset < b.Offset; });
    std::uint64_t covered = 0;
    for (TFileRegion& region : claimed) {
        const std::uint64_t end = region.Offset + region.Size;
        if (end <= covered) continue;
        if (region.Offset < covered) {
            region.Size = end - covered;
            region.Offset = covered;
        }
        covered = end;
        regions_.push_back(std::move(region));
    }
}

const TFileRegion* TFileRegions::At(std::uint64_t offset) const {
    auto after = std::upper_bound(
        regions_.begin(), regions_.end(), offset,
        [](std::uint64_t value, const TFileRegion& region) { return value < region.Offset; });
    if (after == regions_.begin()) return nullptr;
    const TFileRegion& region = *(after - 1);
    return offset - region.Offset < region.Size ? &region : nullptr;
}

}  // namespace tarsik
