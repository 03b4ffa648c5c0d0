#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspection/image/DataDirectories.h"
#include "inspection/io/FileSource.h"

namespace tarsik {

// The NT header block is always taken as the 248 bytes of a 32-bit image with the standard
// optional header, whatever the file says its optional header's size is; every field shown of a
// 64-bit image lies inside those bytes too.
inline constexpr std::size_t HeaderBlockSize = 248;
using THeaderBlock = std::array<std::byte, HeaderBlockSize>;

inline constexpr std::uint16_t DosMagic = 0x5A4D;         // "MZ"
inline constexpr std::uint32_t NtSignature = 0x00004550;  // "PE\0\0"
inline constexpr std::uint64_t ELfanewOffset = 60;        // signed 32-bit offset of the NT headers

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
    THeaderBlock Headers{};             // meaningful from DosOnly on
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

// Which optional header the block holds, decided by its Magic: 0x20B is the 64-bit layout (PE32+),
// where ImageBase is 64 bits wide, BaseOfData does not exist and NumberOfRvaAndSizes and the data
// directories sit 16 bytes further on. Every other value (0x10B, the ROM value 0x107, the garbage
// of a DOS program) keeps the 32-bit layout.
enum class THeaderLayout { Pe32, Pe32Plus };
inline constexpr std::uint16_t Pe32PlusMagic = 0x20B;

// Named fields of a header block, each read at its place in the block's layout.
class THeaderFields {
public:
    explicit THeaderFields(const THeaderBlock& block) : block_(block) {}
    // The block is kept by reference: a temporary would be gone before the first field is read.
    THeaderFields(const THeaderBlock&&) = delete;

    const THeaderBlock& Block() const { return block_; }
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
    const THeaderBlock& block_;
};

}  // namespace tarsik
