#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "inspection/image/ImageContext.h"
#include "inspection/io/ReadResult.h"

namespace tarsik {

// The base relocation directory counted: its blocks (one per 4 KB page) and their entries by type
// (the top four bits of each 16-bit entry).
struct TRelocations {
    std::size_t Blocks = 0;
    std::size_t Entries = 0;
    std::array<std::size_t, 16> ByType{};
};

// None when the image has no relocation directory or the file holds none of it. Only the bytes
// the directory's size covers and the file holds in one run are read, once.
TRead<TRelocations> ReadRelocations(const TImageContext& image);

// "ABSOLUTE", "HIGHLOW", "DIR64", ...; the machine-specific types by their common names.
std::string_view RelocationTypeName(unsigned type);

}  // namespace tarsik
