#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "inspection/image/ImageReport.h"

namespace tarsik {

// Where a field lies in the header block: offset and width in bytes. A width of 0 means that the
// layout has no such field.
struct TFieldPlace {
    std::uint8_t Offset = 0;
    std::uint8_t Width = 0;
};

// The sixteen header fields that the header detail window and the reports show, in the window's
// order: first column top to bottom, then the second.
enum class THeaderField : std::uint8_t {
    EntryPoint,
    ImageBase,
    SizeOfImage,
    BaseOfCode,
    BaseOfData,
    SectionAlignment,
    FileAlignment,
    Magic,
    Subsystem,
    NumberOfSections,
    TimeDateStamp,
    SizeOfHeaders,
    Characteristics,
    CheckSum,
    SizeOfOptionalHeader,
    NumberOfRvaAndSizes,
};

struct THeaderFieldRow {
    THeaderField Field;
    std::string_view Label;    // as the windows and the text report name it, without the colon
    std::string_view JsonKey;  // in the JSON report's "headers"
    TFieldPlace Pe32;
    TFieldPlace Pe32Plus;

    constexpr TFieldPlace Place(THeaderLayout layout) const {
        return layout == THeaderLayout::Pe32Plus ? Pe32Plus : Pe32;
    }
};

// The one list of the shown header fields; a field added or moved is changed here only.
inline constexpr std::array<THeaderFieldRow, 16> HeaderFieldTable{{
    {THeaderField::EntryPoint, "EntryPoint", "entry_point", {40, 4}, {40, 4}},
    {THeaderField::ImageBase, "ImageBase", "image_base", {52, 4}, {48, 8}},
    {THeaderField::SizeOfImage, "SizeOfImage", "size_of_image", {80, 4}, {80, 4}},
    {THeaderField::BaseOfCode, "BaseOfCode", "base_of_code", {44, 4}, {44, 4}},
    {THeaderField::BaseOfData, "BaseOfData", "base_of_data", {48, 4}, {0, 0}},
    {THeaderField::SectionAlignment, "SectionAlignment", "section_alignment", {56, 4}, {56, 4}},
    {THeaderField::FileAlignment, "FileAlignment", "file_alignment", {60, 4}, {60, 4}},
    {THeaderField::Magic, "Magic", "magic", {24, 2}, {24, 2}},
    {THeaderField::Subsystem, "SubSystem", "subsystem", {92, 2}, {92, 2}},
    {THeaderField::NumberOfSections, "NumberOfSections", "number_of_sections", {6, 2}, {6, 2}},
    {THeaderField::TimeDateStamp, "TimeDateStamp", "time_date_stamp", {8, 4}, {8, 4}},
    {THeaderField::SizeOfHeaders, "SizeOfHeaders", "size_of_headers", {84, 4}, {84, 4}},
    {THeaderField::Characteristics, "Characteristics", "characteristics", {22, 2}, {22, 2}},
    {THeaderField::CheckSum, "Checksum", "checksum", {88, 4}, {88, 4}},
    {THeaderField::SizeOfOptionalHeader,
     "SizeOfOptionalHeader",
     "size_of_optional_header",
     {20, 2},
     {20, 2}},
    {THeaderField::NumberOfRvaAndSizes,
     "NumOfRvaAndSizes",
     "number_of_rva_and_sizes",
     {116, 4},
     {132, 4}},
}};

constexpr const THeaderFieldRow& HeaderFieldRow(THeaderField field) {
    return HeaderFieldTable[static_cast<std::size_t>(field)];
}

// The data directories follow NumberOfRvaAndSizes, eight bytes an entry: address, then size.
constexpr std::uint64_t DataDirectoryOffset(THeaderLayout layout) {
    const TFieldPlace count = HeaderFieldRow(THeaderField::NumberOfRvaAndSizes).Place(layout);
    return count.Offset + std::uint64_t{count.Width};
}

struct TDirectoryRow {
    TDirectory Entry;
    std::string_view Label;    // as the windows and the text report name it, without the colon
    std::string_view JsonKey;  // in the JSON report's "directories"
};

// The one list of the shown data directories, in the directory window's order.
inline constexpr std::array<TDirectoryRow, 5> DirectoryTable{{
    {TDirectory::Export, "ExportTable", "export"},
    {TDirectory::Import, "ImportTable", "import"},
    {TDirectory::Resource, "Resource", "resource"},
    {TDirectory::Tls, "TLSTable", "tls"},
    {TDirectory::Debug, "Debug", "debug"},
}};

// The field's value at its place in the block's layout; none where the layout has no such field.
std::optional<std::uint64_t> FieldValue(const THeaderFields& headers, const THeaderFieldRow& row);

// The field as every view shows it: eight hexadecimal digits for a field of up to 32 bits, sixteen
// for a 64-bit one, and empty where the layout has no such field.
std::string FieldText(const THeaderFields& headers, const THeaderFieldRow& row);

// "PE32+" for the 64-bit layout, "PE32" for the other.
std::string_view FormatName(THeaderLayout layout);

}  // namespace tarsik
