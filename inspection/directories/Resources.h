#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/image/ImageContext.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/ReadResult.h"

namespace tarsik {

// A resource type, name or language: a number, or a name (UTF-16 in the file, UTF-8 here).
struct TResourceId {
    std::optional<std::string> Name;
    std::uint32_t Id = 0;  // meaningful without a name

    bool operator==(const TResourceId&) const = default;
};

// One leaf of the three-level tree (type, name, language).
struct TResourceEntry {
    TResourceId Type;
    TResourceId Name;
    TResourceId Language;
    std::uint32_t DataRva = 0;
    std::uint32_t Size = 0;
    std::uint32_t CodePage = 0;
    // Where the data lies in the file; none when it does not lie in the file in one piece.
    std::optional<std::uint64_t> FileOffset;

    bool operator==(const TResourceEntry&) const = default;
};

struct TResources {
    std::vector<TResourceEntry> Entries;  // in the tree's order
};

// Resource types the report looks into.
inline constexpr std::uint32_t ResourceTypeIcon = 3;
inline constexpr std::uint32_t ResourceTypeGroupIcon = 14;
inline constexpr std::uint32_t ResourceTypeVersion = 16;
inline constexpr std::uint32_t ResourceTypeManifest = 24;

inline constexpr std::size_t MaxResourceEntries = 16384;
inline constexpr std::size_t MaxResourceDirectories = 4096;
// Directory entries read over the whole tree: directories may share each other's entries, so
// that the caps on leaves and directories alone do not bound the walk.
inline constexpr std::size_t MaxResourceDirectoryEntries = 65536;
inline constexpr std::size_t MaxResourceNameLength = 256;  // UTF-16 units

// The resource directory (2) as a flat list of leaves; none when the image has none. A directory
// reached twice (a cycle, or two entries sharing one) is read once; a tree deeper than three
// levels is cut there; both are noted.
TRead<TResources> ReadResources(const TImageContext& image);

// The version information of the first RT_VERSION leaf.
struct TVersionString {
    std::string Table;  // the StringTable's key: language and code page, e.g. "040904B0"
    std::string Key;    // UTF-8
    std::string Value;  // UTF-8

    bool operator==(const TVersionString&) const = default;
};

struct TVersionInfo {
    // VS_FIXEDFILEINFO's versions, most significant part first; none without a valid block.
    std::optional<std::array<std::uint16_t, 4>> FileVersion;
    std::optional<std::array<std::uint16_t, 4>> ProductVersion;
    std::vector<TVersionString> Strings;  // every string of every StringFileInfo table
};

inline constexpr std::size_t MaxVersionInfoSize = 65536;
inline constexpr std::size_t MaxVersionStrings = 1024;

// None when the image has no RT_VERSION leaf.
TRead<TVersionInfo> ReadVersionInfo(const TImageContext& image, const TResources& resources);
// The versions' block as bytes, for tests and the fuzz harness: the parse behind ReadVersionInfo.
TRead<TVersionInfo> ParseVersionInfo(std::span<const std::byte> block);

// The text of the first RT_MANIFEST leaf (UTF-8; a UTF-16 one converted), at most
// MaxManifestSize bytes of it.
struct TManifest {
    std::string Text;
};
inline constexpr std::size_t MaxManifestSize = 65536;
TRead<TManifest> ReadManifest(const TImageContext& image, const TResources& resources);

// The file's main icon (the first RT_GROUP_ICON and its RT_ICON images) as the bytes of an .ico
// file, for a window to draw; none when there is none or no image of it can be read.
inline constexpr std::size_t MaxIconImages = 64;
inline constexpr std::size_t MaxIconFileSize = 4 * 1024 * 1024;
std::optional<std::vector<std::byte>> MainIconFile(const TImageContext& image,
                                                   const TResources& resources);

// The predefined type's name ("RT_ICON", "RT_VERSION", ...), or empty for another number.
std::string_view ResourceTypeName(std::uint32_t type);

// "1.2.3.4".
std::string VersionText(const std::array<std::uint16_t, 4>& version);

}  // namespace tarsik
