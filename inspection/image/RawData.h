#pragma once

#include <cstdint>
#include <optional>

#include "inspection/image/ImageReport.h"

namespace tarsik {

// A run of bytes in the file. Offsets are 64-bit: a file may be larger than 4 GiB, and a 32-bit
// offset plus a 32-bit size must never wrap around.
struct TByteRange {
    std::uint64_t Offset = 0;
    std::uint64_t Size = 0;

    bool operator==(const TByteRange&) const = default;
};

// A section's raw data, SizeOfRawData bytes at PointerToRawData, clipped to the file; none when
// that leaves no byte.
std::optional<TByteRange> SectionRawData(const TSectionRow& row, std::uint64_t fileSize);

// The bytes past the furthest end of the sections' raw data (appended installers, payloads,
// signatures). None unless the file is a PE image with section rows, and none when some
// section's raw data reaches the end of the file or past it. Rows with no raw data say nothing
// about where the image ends: their PointerToRawData is not used by the loader.
std::optional<TByteRange> FindOverlay(const TImageReport& report, std::uint64_t fileSize);

}  // namespace tarsik
