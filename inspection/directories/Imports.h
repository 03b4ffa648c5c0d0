#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/image/ImageContext.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/ReadResult.h"

namespace tarsik {

// One imported function: by name, with the loader's hint, or by ordinal. Its name lies in its
// module's Names: a file may import tens of thousands of functions, so each is a small record.
struct TImportedFunction {
    std::uint32_t NameAt = 0;      // where the name starts in the module's Names
    std::uint16_t NameLength = 0;  // names are capped well below 65,536 bytes
    bool ByName = false;
    std::uint16_t Hint = 0;     // meaningful with a name
    std::uint16_t Ordinal = 0;  // meaningful without one

    bool operator==(const TImportedFunction&) const = default;
};

struct TImportedModule {
    std::string Name;      // 8-bit text as the file holds it (empty when it cannot be read)
    bool Delayed = false;  // from the delay-load directory
    std::vector<TImportedFunction> Functions;
    std::string Names;  // the names of Functions, one after another, as the file holds them

    // A function's name, 8-bit text as the file holds it; none when it is imported by ordinal.
    std::optional<std::string_view> NameOf(const TImportedFunction& function) const {
        if (!function.ByName) return std::nullopt;
        return std::string_view(Names).substr(function.NameAt, function.NameLength);
    }
    // Names past 65,535 bytes are cut there.
    void AddByName(std::string_view name, std::uint16_t hint);
    void AddByOrdinal(std::uint16_t ordinal) { Functions.push_back({0, 0, false, 0, ordinal}); }

    bool operator==(const TImportedModule&) const = default;
};

struct TImports {
    // The import directory's modules in table order, then the delay-load directory's.
    std::vector<TImportedModule> Modules;
};

// Caps on what one file may make the parser hold.
inline constexpr std::size_t MaxImportModules = 4096;
inline constexpr std::size_t MaxImportedFunctions = 65536;  // over all modules
inline constexpr std::size_t MaxImportNameLength = 512;

// The import directory (1) and the delay-load directory (13); none when the image has neither.
// Functions come from the lookup table (OriginalFirstThunk), or from the address table when there
// is none; names of functions that cannot be read are left out and noted.
TRead<TImports> ReadImports(const TImageContext& image);

// The text whose MD5 is the import hash, built from the import directory's functions in table
// order (delay-load imports are not part of it); none when there are none.
std::optional<std::string> ImportHashText(const TImports& imports);
// The same text handed to consume in pieces of a few kilobytes, in order, so that a digest can be
// made without holding it whole; false, and nothing handed, when there is none.
bool WriteImportHashText(const TImports& imports,
                         const std::function<void(std::string_view)>& consume);

}  // namespace tarsik
