#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspection/image/DataDirectories.h"
#include "inspection/image/Layouts.h"
#include "inspection/io/FileSource.h"

namespace tarsik {

// The NT header block the windows show is always taken as the 248 bytes of a 32-bit image with the
// standard optional header, whatever the file says its optional header's size is; every field
// shown of a 64-bit image lies inside those bytes too. Its directory entries are the windows'
// alone: the file's own array, which honours NumberOfRvaAndSizes, is ReadDataDirectories's.
inline constexpr std::size_t WindowHeaderBlockSize = 248;
using TWindowHeaderBlock = std::array<std::byte, WindowHeaderBlockSize>;

enum class TInspectStage { NoDosHeader, DosOnly, PeImage };

struct TSectionRow {
    std::string Name;  // 8-bit text, byte for byte, up to the first zero byte (at most 8)
    std::uint32_t VirtualSize = 0;
    std::uint32_t VirtualAddress = 0;
    std::uint32_t SizeOfRawData = 0;
    std::uint32_t PointerToRawData = 0;
    std::uint32_t Characteristics = 0;

    bool operator==(const TSectionRow&) const = default;
};

struct TImageReport {
    TInspectStage Stage = TInspectStage::NoDosHeader;
    // The DOS header's e_lfanew as the file gives it, signed; meaningful from DosOnly on. From
    // PeImage on it is the NT headers' offset, which every reader takes from here.
    std::int32_t ELfanew = 0;
    TWindowHeaderBlock Headers{};       // meaningful from DosOnly on
    std::vector<TSectionRow> Sections;  // empty unless PeImage
    std::string EpSectionName;          // empty when no section holds the entry point
    // The row EpSectionName comes from.
    std::optional<std::size_t> EpSectionIndex;
    std::uint32_t EpFileOffset = 0;
    std::array<std::byte, 4>
        FirstBytes{};  // the bytes at EpFileOffset, zero where the file has none
};

// Reads the DOS header, the NT header block and the section table, and locates the entry point.
// Reports no errors: how far the file proved to be a PE image is the report's Stage.
TImageReport InspectImage(const TFileSource& file);

// Named fields of a header block, each read at its place in the block's layout.
class THeaderFields {
public:
    explicit THeaderFields(const TWindowHeaderBlock& block) : block_(block) {}
    // The block is kept by reference: a temporary would be gone before the first field is read.
    THeaderFields(const TWindowHeaderBlock&&) = delete;

    const TWindowHeaderBlock& Block() const { return block_; }
    THeaderLayout Layout() const;

    std::uint32_t Signature() const;
    std::uint16_t Machine() const;
    std::uint16_t NumberOfSections() const;
    std::uint32_t TimeDateStamp() const;
    std::uint16_t SizeOfOptionalHeader() const;
    std::uint16_t Characteristics() const;
    std::uint16_t Magic() const;
    std::uint8_t MajorLinkerVersion() const;
    std::uint8_t MinorLinkerVersion() const;
    std::uint32_t AddressOfEntryPoint() const;
    std::uint32_t BaseOfCode() const;
    std::optional<std::uint32_t> BaseOfData() const;  // none in the 64-bit layout
    std::uint64_t ImageBase() const;                  // 32 bits wide in the 32-bit layout
    std::uint32_t SectionAlignment() const;
    std::uint32_t FileAlignment() const;
    std::uint32_t SizeOfImage() const;
    std::uint32_t SizeOfHeaders() const;
    std::uint32_t CheckSum() const;
    std::uint16_t Subsystem() const;
    std::uint32_t NumberOfRvaAndSizes() const;

    // The entry as far as the block holds it, as the windows show it: zero past the block (entries
    // 14 and 15 of the 64-bit layout), whatever NumberOfRvaAndSizes says. The file's own array
    // is ReadDataDirectories's.
    std::uint32_t DirectoryAddress(TDirectory directory) const;
    std::uint32_t DirectorySize(TDirectory directory) const;

private:
    const TWindowHeaderBlock& block_;
};

}  // namespace tarsik
