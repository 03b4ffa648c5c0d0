#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "inspection/image/HeaderFields.h"
#include "inspection/image/ImageReport.h"
#include "inspection/text/DisplayForms.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/TestFiles.h"

using namespace tarsik;

// The fields keep a reference to their block, so a temporary block must not compile.
static_assert(!std::is_constructible_v<THeaderFields, TWindowHeaderBlock&&>);
static_assert(std::is_constructible_v<THeaderFields, const TWindowHeaderBlock&>);

namespace {

// Byte i of the block is i, so every field read at a wrong place shows a different value; only
// the Magic is set to the case's value.
TWindowHeaderBlock PatternBlock(std::uint16_t magic) {
    TWindowHeaderBlock block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::byte(i);
    block[24] = std::byte(magic & 0xFF);
    block[25] = std::byte(magic >> 8);
    return block;
}

struct TLayoutCase {
    const char* what;
    std::uint16_t magic;
    THeaderLayout layout;
    const char* format;
    // The fields that move between the layouts; every other one reads the same in both.
    const char* imageBase;
    const char* baseOfData;
    const char* numberOfRvaAndSizes;
    // Address and size of export, import, resource, TLS and debug, in the window's order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> directories;
};

const std::vector<std::pair<std::uint32_t, std::uint32_t>> Pe32Directories{
    {0x7B7A7978, 0x7F7E7D7C},
    {0x83828180, 0x87868584},
    {0x8B8A8988, 0x8F8E8D8C},
    {0xC3C2C1C0, 0xC7C6C5C4},
    {0xABAAA9A8, 0xAFAEADAC}};

const TLayoutCase LayoutCases[] = {
    {"PE32", 0x10B, THeaderLayout::Pe32, "PE32", "37363534", "33323130", "77767574",
     Pe32Directories},
    {"ROM image", 0x107, THeaderLayout::Pe32, "PE32", "37363534", "33323130", "77767574",
     Pe32Directories},
    {"garbage of a DOS program", 0x1918, THeaderLayout::Pe32, "PE32", "37363534", "33323130",
     "77767574", Pe32Directories},
    {"0x20B byte-swapped is no PE32+", 0x0B02, THeaderLayout::Pe32, "PE32", "37363534", "33323130",
     "77767574", Pe32Directories},
    {"PE32+",
     0x20B,
     THeaderLayout::Pe32Plus,
     "PE32+",
     "3736353433323130",
     "",
     "87868584",
     {{0x8B8A8988, 0x8F8E8D8C},
      {0x93929190, 0x97969594},
      {0x9B9A9998, 0x9F9E9D9C},
      {0xD3D2D1D0, 0xD7D6D5D4},
      {0xBBBAB9B8, 0xBFBEBDBC}}},
};

}  // namespace

TEST(HeaderFields, EachLayoutReadsItsOwnPlaces) {
    for (const TLayoutCase& c : LayoutCases) {
        SCOPED_TRACE(c.what);
        const TWindowHeaderBlock block = PatternBlock(c.magic);
        const THeaderFields fields(block);
        EXPECT_EQ(fields.Layout(), c.layout);
        EXPECT_EQ(FormatName(fields.Layout()), c.format);

        const std::map<THeaderField, std::string> expected{
            {THeaderField::EntryPoint, "2B2A2928"},
            {THeaderField::ImageBase, c.imageBase},
            {THeaderField::SizeOfImage, "53525150"},
            {THeaderField::BaseOfCode, "2F2E2D2C"},
            {THeaderField::BaseOfData, c.baseOfData},
            {THeaderField::SectionAlignment, "3B3A3938"},
            {THeaderField::FileAlignment, "3F3E3D3C"},
            {THeaderField::Magic, HexOf32(c.magic)},
            {THeaderField::Subsystem, "00005D5C"},
            {THeaderField::NumberOfSections, "00000706"},
            {THeaderField::TimeDateStamp, "0B0A0908"},
            {THeaderField::SizeOfHeaders, "57565554"},
            {THeaderField::Characteristics, "00001716"},
            {THeaderField::CheckSum, "5B5A5958"},
            {THeaderField::SizeOfOptionalHeader, "00001514"},
            {THeaderField::NumberOfRvaAndSizes, c.numberOfRvaAndSizes},
        };
        for (const THeaderFieldRow& row : HeaderFieldTable)
            EXPECT_EQ(FieldText(fields, row), expected.at(row.Field)) << row.Label;

        // The named accessors read the same places.
        EXPECT_EQ(HexOf32(fields.NumberOfRvaAndSizes()), c.numberOfRvaAndSizes);
        EXPECT_EQ(fields.BaseOfData().has_value(), *c.baseOfData != '\0');
        EXPECT_EQ(FieldValue(fields, HeaderFieldRow(THeaderField::ImageBase)), fields.ImageBase());

        ASSERT_EQ(DirectoryTable.size(), c.directories.size());
        for (std::size_t i = 0; i < DirectoryTable.size(); ++i) {
            EXPECT_EQ(fields.DirectoryAddress(DirectoryTable[i].Entry), c.directories[i].first)
                << DirectoryTable[i].Label;
            EXPECT_EQ(fields.DirectorySize(DirectoryTable[i].Entry), c.directories[i].second)
                << DirectoryTable[i].Label;
        }
    }
}

// A whole 64-bit image through the reader: the header block keeps its 248 bytes, the section
// table follows the 240-byte optional header, and the fields come from the 64-bit places.
TEST(HeaderFields, SixtyFourBitImageThroughTheReader) {
    const auto file = test::TPeBuilder()
                          .Pe32Plus()
                          .Field64(48, 0x00007FF712340000)
                          .EntryPoint(0x1010)
                          .Field32(144, 0x2000)  // import table
                          .Field32(148, 0x3C)
                          .Section(".text", 0x1000, 0x100, 0x400)
                          .BytesAt(0x410, {0x48, 0x83, 0xEC, 0x28})
                          .FileSize(0x600)
                          .Build();
    const TImageReport report = InspectImage(TMemorySource(file));
    ASSERT_EQ(report.Stage, TInspectStage::PeImage);
    ASSERT_EQ(report.Sections.size(), 1u);
    EXPECT_EQ(report.EpFileOffset, 0x410u);

    const THeaderFields fields(report.Headers);
    EXPECT_EQ(fields.Machine(), 0x8664);
    EXPECT_EQ(fields.Layout(), THeaderLayout::Pe32Plus);
    EXPECT_EQ(fields.ImageBase(), 0x00007FF712340000u);
    EXPECT_EQ(FieldText(fields, HeaderFieldRow(THeaderField::ImageBase)), "00007FF712340000");
    EXPECT_EQ(FieldText(fields, HeaderFieldRow(THeaderField::BaseOfData)), "");
    EXPECT_EQ(fields.NumberOfRvaAndSizes(), 16u);
    EXPECT_EQ(fields.DirectoryAddress(TDirectory::Import), 0x2000u);
    EXPECT_EQ(fields.DirectorySize(TDirectory::Import), 0x3Cu);
    EXPECT_EQ(fields.DirectoryAddress(TDirectory::Export), 0u);
}

// The 64-bit files of the shared corpus, with what the format's own definition gives for them
// (read by hand from the optional header; ImageBase and the count agree with binutils' objdump).
TEST(HeaderFields, RealSixtyFourBitFiles) {
    const auto dir = test::CorpusDir();
    if (!dir) GTEST_SKIP() << "the shared corpus is not there";
    struct TRealFile {
        const char* name;
        const char* format;
        const char* imageBase;
        std::uint32_t numberOfRvaAndSizes;
        std::uint32_t importAddress;
        std::uint32_t tlsAddress;
    };
    const TRealFile files[] = {
        {"ibknoreloc64.exe", "PE32+", "FFFFFFFFFFFF0000", 16, 0x1050, 0},
        {"ldrsnaps64.exe", "PE32+", "0000000000400000", 16, 0x1124, 0},
        {"no_dd64.exe", "PE32+", "0000000000400000", 0, 0, 0},
        {"normal64.exe", "PE32+", "0000000000400000", 16, 0x1060, 0},
        {"relocsstripped64.exe", "PE32+", "436F726B616D0000", 16, 0x1090, 0},
        {"seh_change64.exe", "PE32+", "0000000000400000", 16, 0x109D, 0},
        {"tinyW7x64.exe", "PE32+", "0000000000400000", 2, 0xDA, 0x29796C6E},
        {"tls64.exe", "PE32+", "0000000000400000", 16, 0x1070, 0x1140},
        // Named for both, but a 32-bit image.
        {"tinyW7_3264.exe", "PE32", "00400000", 2, 0xBC, 0},
    };
    for (const TRealFile& f : files) {
        SCOPED_TRACE(f.name);
        const auto path = *dir / f.name;
        if (!std::filesystem::exists(path)) continue;
        const std::vector<std::byte> bytes = test::ReadWholeFile(path);
        const TImageReport report = InspectImage(TMemorySource(bytes));
        ASSERT_EQ(report.Stage, TInspectStage::PeImage);
        const THeaderFields fields(report.Headers);
        EXPECT_EQ(FormatName(fields.Layout()), f.format);
        EXPECT_EQ(FieldText(fields, HeaderFieldRow(THeaderField::ImageBase)), f.imageBase);
        EXPECT_EQ(fields.NumberOfRvaAndSizes(), f.numberOfRvaAndSizes);
        EXPECT_EQ(fields.DirectoryAddress(TDirectory::Import), f.importAddress);
        EXPECT_EQ(fields.DirectoryAddress(TDirectory::Tls), f.tlsAddress);
    }
}
