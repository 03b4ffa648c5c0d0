#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspection/image/ImageReport.h"

namespace tarsik {

// What a stretch of the file is, as a person reading its bytes wants it named.
enum class TRegionKind { Headers, Section, Overlay };

struct TFileRegion {
    TRegionKind Kind = TRegionKind::Headers;
    std::uint64_t Offset = 0;
    std::uint64_t Size = 0;
    std::optional<std::size_t> Section;  // the section row, for Section
    std::string Name;                    // "header", the section's name (8-bit text), "overlay"

    bool operator==(const TFileRegion&) const = default;
};

// The headers, each section's raw data and the overlay, in file order, clipped to the file. Where
// sections overlap in the file the first row that claims a byte names it.
class TFileRegions {
public:
    TFileRegions(const TImageReport& report, std::uint64_t fileSize);

    const std::vector<TFileRegion>& Regions() const { return regions_; }
    // The region that holds offset; none for a byte between them (alignment padding).
    const TFileRegion* At(std::uint64_t offset) const;

private:
    std::vector<TFileRegion> regions_;  // sorted by Offset, not overlapping
};

}  // namespace tarsik
