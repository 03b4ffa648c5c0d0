#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "inspection/image/Layouts.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/FileSource.h"

namespace tarsik {

// The sixteen data directories, by their index in the optional header's array.
enum class TDirectory : unsigned {
    Export,
    Import,
    Resource,
    Exception,
    Certificate,  // the security directory: its address is a file offset, not an RVA
    BaseRelocation,
    Debug,
    Architecture,
    GlobalPtr,
    Tls,
    LoadConfig,
    BoundImport,
    Iat,
    DelayImport,
    ClrRuntime,
    Reserved,
};
inline constexpr std::size_t DirectoryCount = 16;

struct TDirectoryEntry {
    std::uint32_t VirtualAddress = 0;
    std::uint32_t Size = 0;

    bool operator==(const TDirectoryEntry&) const = default;
};

// The data directory array as the file holds it.
struct TDataDirectories {
    // None at or past the honoured count, and none where the file ends before the entry.
    std::array<std::optional<TDirectoryEntry>, DirectoryCount> Entries{};
    // All sixteen as the file holds them at their places, whatever the count says (none where
    // the file ends before the entry): what the reports show of an entry the loader ignores.
    std::array<std::optional<TDirectoryEntry>, DirectoryCount> Stored{};
    // NumberOfRvaAndSizes as the header gives it, and as honoured (at most sixteen).
    std::uint32_t DeclaredCount = 0;
    std::uint32_t Count = 0;
    TParseNotes Notes;

    const std::optional<TDirectoryEntry>& operator[](TDirectory directory) const {
        return Entries[static_cast<std::size_t>(directory)];
    }
};

// Reads the array from the file at its place in the given optional header layout, the NT headers
// being at ntOffset, as the inspection found them (the image context reads it once a file).
TDataDirectories ReadDataDirectories(const TFileSource& file, std::uint64_t ntOffset,
                                     THeaderLayout layout);

}  // namespace tarsik
