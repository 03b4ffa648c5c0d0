#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/image/ImageContext.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/ReadResult.h"

namespace tarsik {

// Where a CodeView record names the program database: "RSDS" (a GUID and an age) or the older
// "NB10" (a time stamp and an age).
struct TCodeView {
    std::string Format;                // "RSDS" or "NB10"
    std::array<std::byte, 16> Guid{};  // RSDS only
    std::uint32_t Signature = 0;       // NB10 only: the time stamp that pairs the file with its PDB
    std::uint32_t Age = 0;
    TBoundedString Path;  // as the file holds it (UTF-8 for RSDS, ANSI for NB10)

    bool operator==(const TCodeView&) const = default;
};

struct TDebugRecord {
    std::uint32_t Characteristics = 0;
    std::uint32_t TimeDateStamp = 0;
    std::uint16_t MajorVersion = 0;
    std::uint16_t MinorVersion = 0;
    std::uint32_t Type = 0;
    std::uint32_t SizeOfData = 0;
    std::uint32_t AddressOfRawData = 0;
    std::uint32_t PointerToRawData = 0;
    std::optional<TCodeView> CodeView;  // for a CodeView record the file holds the head of
};

struct TDebugDirectory {
    std::vector<TDebugRecord> Records;  // at most MaxDebugRecords
};

inline constexpr std::size_t MaxDebugRecords = 64;
inline constexpr std::size_t MaxPdbPathLength = 1024;
inline constexpr std::uint32_t DebugTypeCodeView = 2;

// The record type's name ("CodeView", "POGO", "REPRO", ...); empty for a number without one.
std::string_view DebugTypeName(std::uint32_t type);

// "3F2504E0-4F89-11D3-9A0C-0305E82C3301": the first three fields little-endian, as Windows
// writes a GUID.
std::string GuidText(const std::array<std::byte, 16>& guid);

// The debug directory (data directory 6) of a PE image; none when the image has none.
TRead<TDebugDirectory> ReadDebugDirectory(const TImageContext& image);

}  // namespace tarsik
