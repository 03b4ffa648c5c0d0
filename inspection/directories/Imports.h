#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspection/directories/ImageContext.h"
#include "inspection/io/CheckedReader.h"

namespace tarsik {

// One imported function: by name, with the loader's hint, or by ordinal.
struct TImportedFunction {
    std::optional<std::string> Name;  // 8-bit text as the file holds it; none: by ordinal
    std::uint16_t Hint = 0;           // meaningful with a name
    std::uint16_t Ordinal = 0;        // meaningful without one

    bool operator==(const TImportedFunction&) const = default;
};

struct TImportedModule {
    std::string Name;      // 8-bit text as the file holds it (empty when it cannot be read)
    bool Delayed = false;  // from the delay-load directory
    std::vector<TImportedFunction> Functions;

    bool operator==(const TImportedModule&) const = default;
};

struct TImports {
    // The import directory's modules in table order, then the delay-load directory's.
    std::vector<TImportedModule> Modules;
    TParseNotes Notes;
};

// Caps on what one file may make the parser hold.
inline constexpr std::size_t MaxImportModules = 4096;
inline constexpr std::size_t MaxImportedFunctions = 65536;  // over all modules
inline constexpr std::size_t MaxImportNameLength = 512;

// The import directory (1) and the delay-load directory (13). Functions come from the lookup table
// (OriginalFirstThunk), or from the address table when there is none; names of functions that
// cannot be read are left out and noted.
TImports ReadImports(const TImageContext& image);

// The text whose MD5 is the import hash, built from the import directory's functions in table
// order (delay-load imports are not part of it); none when there are none.
std::optional<std::string> ImportHashText(const TImports& imports);

}  // namespace tarsik
