#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "inspection/image/ImageReport.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/FileSource.h"

namespace tarsik {

inline constexpr std::size_t MaxLongSectionName = 256;

struct TSectionNames {
    // One per section row: the long name from the COFF string table where the row's name is
    // "/N" (or "//" and base-64) and the table holds it, the row's own name otherwise.
    std::vector<std::string> Names;
    TParseNotes Notes;
};

// Section names as linkers that keep a COFF symbol table write them (MinGW's "/4" is
// ".debug_info"): the table lies after the symbols, at PointerToSymbolTable + 18 *
// NumberOfSymbols, and starts with its own size. At most MaxLongSectionName bytes a name.
TSectionNames ReadSectionNames(const TFileSource& file, const TImageReport& report);

}  // namespace tarsik
