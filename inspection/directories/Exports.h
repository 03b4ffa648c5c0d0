#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspection/image/ImageContext.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/ReadResult.h"

namespace tarsik {

// One exported function: its ordinal, its name if it has one, and where it lies, or the text of
// the export it forwards to.
struct TExportedFunction {
    std::uint32_t Ordinal = 0;        // the ordinal base plus the function's index
    std::optional<std::string> Name;  // 8-bit text as the file holds it; none: by ordinal only
    std::uint32_t Rva = 0;
    std::optional<std::string> Forwarder;  // "LIBRARY.Function" when Rva lies in the directory

    bool operator==(const TExportedFunction&) const = default;
};

struct TExports {
    std::string ModuleName;  // the name the module gives itself (empty when it cannot be read)
    std::uint32_t OrdinalBase = 0;
    // In ordinal order; a function with several names appears once for each. Empty slots of the
    // address table (RVA 0) are left out.
    std::vector<TExportedFunction> Functions;
};

inline constexpr std::size_t MaxExportedFunctions = 65536;  // address table slots and names each
inline constexpr std::size_t MaxExportNameLength = 512;
// The bytes of all names and forwarders of one table together: a hostile table may point every
// one of its 65,536 entries into the same long run of bytes.
inline constexpr std::size_t MaxExportTextBytes = 8 * 1024 * 1024;

// The export directory (0); none when the image has none.
TRead<TExports> ReadExports(const TImageContext& image);

}  // namespace tarsik
