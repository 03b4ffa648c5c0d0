#pragma once

#include <cstdint>

// The on-disk layouts' offsets, kept in one place so that every reader finds a field where the
// others do. Offsets are from the start of the structure named.
namespace tarsik {

// DOS header.
inline constexpr std::uint32_t DosHeaderSize = 64;
inline constexpr std::uint16_t DosMagic = 0x5A4D;   // "MZ", at offset 0
inline constexpr std::uint64_t ELfanewOffset = 60;  // signed 32-bit offset of the NT headers

// NT headers: the signature, the file header, then the optional header.
inline constexpr std::uint32_t NtSignature = 0x00004550;  // "PE\0\0"
// The file header's COFF symbol table fields.
inline constexpr std::uint64_t PointerToSymbolTableOffset = 12;
inline constexpr std::uint64_t NumberOfSymbolsOffset = 16;
inline constexpr std::uint64_t OptionalHeaderOffset = 24;
// CheckSum sits at the same place in both optional header layouts.
inline constexpr std::uint64_t CheckSumOffset = OptionalHeaderOffset + 64;

// Which optional header the block holds, decided by its Magic: 0x20B is the 64-bit layout (PE32+),
// where ImageBase is 64 bits wide, BaseOfData does not exist and NumberOfRvaAndSizes and the data
// directories sit 16 bytes further on. Every other value (0x10B, the ROM value 0x107, the garbage
// of a DOS program) keeps the 32-bit layout.
enum class THeaderLayout { Pe32, Pe32Plus };
inline constexpr std::uint16_t Pe32PlusMagic = 0x20B;

// A COFF symbol record.
inline constexpr std::uint32_t SymbolRecordSize = 18;

// A data directory entry: address, then size.
inline constexpr std::uint64_t DirectoryEntrySize = 8;

// Section header.
inline constexpr std::uint64_t SectionHeaderSize = 40;

// Import descriptor.
inline constexpr std::uint32_t ImportDescriptorSize = 20;
inline constexpr std::uint64_t ImportLookupTableOffset = 0;  // OriginalFirstThunk
inline constexpr std::uint64_t ImportNameOffset = 12;
inline constexpr std::uint64_t ImportAddressTableOffset = 16;  // FirstThunk

}  // namespace tarsik
