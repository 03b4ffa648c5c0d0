#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/image/DataDirectories.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/FileSource.h"

namespace tarsik {

enum class THeaderGroup { Dos, File, Optional };
std::string_view HeaderGroupName(THeaderGroup group);  // "DOS header", "File header", ...

// One field of the DOS, file or optional header: where it lies, its value and what it means.
struct THeaderDumpRow {
    THeaderGroup Group = THeaderGroup::Dos;
    std::string_view Name;     // the format's own field name: "e_lfanew", "DllCharacteristics"
    std::uint64_t Offset = 0;  // in the file
    unsigned Width = 0;        // bytes
    std::uint64_t Value = 0;
    std::string Meaning;  // in words; empty where the value says all
};

// Every field of the three headers, in the order the file holds them; the optional header's
// fields as its Magic lays them out (PE32+ has no BaseOfData and 64-bit sizes). The checksum's
// meaning sets the one computed from the file beside it, when given. Empty for a file without
// "MZ"; DOS fields only for a file that is no PE image.
std::vector<THeaderDumpRow> DumpHeaders(const TFileSource& file, const TImageReport& report,
                                        std::optional<std::uint32_t> computedChecksum);

// The section table's columns that TSectionRow leaves out, one per row.
struct TSectionExtra {
    std::uint32_t PointerToRelocations = 0;
    std::uint32_t PointerToLinenumbers = 0;
    std::uint16_t NumberOfRelocations = 0;
    std::uint16_t NumberOfLinenumbers = 0;
};
std::vector<TSectionExtra> ReadSectionExtras(const TFileSource& file, const TImageReport& report);

// The stored CheckSum beside the one computed from the file: "matches the file's", ...
std::string ChecksumMeaning(std::uint32_t stored, std::optional<std::uint32_t> computed);

// "Export", "Import", ... "Reserved", by index.
std::string_view DirectoryName(TDirectory directory);

// One of the sixteen data directory entries as the header holds it, whatever its count says.
struct TDirectoryDumpRow {
    TDirectory Entry = TDirectory::Export;
    bool InFile = false;  // the file holds the entry's eight bytes
    std::uint32_t Address = 0;
    std::uint32_t Size = 0;
    bool BeyondCount = false;  // at or past NumberOfRvaAndSizes: the loader ignores it
    // The row of the section that holds the address (for the certificate table, a file offset,
    // none: it lies in no section).
    std::optional<std::size_t> Section;
    bool OutsideFile = false;  // the directory's bytes lie past the end of the file, or in none
};

std::array<TDirectoryDumpRow, DirectoryCount> DumpDirectories(const TFileSource& file,
                                                              const TImageReport& report);

}  // namespace tarsik
