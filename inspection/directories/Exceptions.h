#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "inspection/image/ImageContext.h"
#include "inspection/io/ReadResult.h"

namespace tarsik {

// The exception directory's function table counted: one entry per function that has unwind data.
struct TExceptions {
    std::uint32_t EntrySize = 0;    // 12 on x64 and Itanium's heirs, 8 on ARM and ARM64
    std::size_t Entries = 0;        // whole entries the directory's size covers
    std::size_t EntriesInFile = 0;  // of those, the ones the file holds
};

// None when the image has no exception directory. Nothing past the directory's first and last
// bytes is read: the count follows from the sizes.
TRead<TExceptions> ReadExceptions(const TImageContext& image);

}  // namespace tarsik
