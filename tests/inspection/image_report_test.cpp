#include <gtest/gtest.h>

#include <vector>

#include "forms/CurrentHeaders.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/InOutError.h"
#include "tests/support/FailingSource.h"
#include "tests/support/PeBuilder.h"

using namespace tarsik;
using tarsik::test::TPeBuilder;

namespace {

TImageReport Inspect(const std::vector<std::byte>& file) {
    return InspectImage(TMemorySource(file));
}

std::array<std::byte, 4> Bytes4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {std::byte{a}, std::byte{b}, std::byte{c}, std::byte{d}};
}

TWindowHeaderBlock BlockAt(const std::vector<std::byte>& file, std::size_t offset) {
    TWindowHeaderBlock block{};
    for (std::size_t i = 0; i < block.size() && offset + i < file.size(); ++i)
        block[i] = file[offset + i];
    return block;
}

class InspectImageTest : public ::testing::Test {
protected:
    void SetUp() override { ResetCurrentHeaders(); }
    void TearDown() override { ResetCurrentHeaders(); }
};

}  // namespace

TEST_F(InspectImageTest, PeImageWithTwoSections) {
    const auto file = TPeBuilder()
                          .EntryPoint(0x2010)
                          .Section(".text", 0x1000, 0x800, 0x400, 0x800, 0x60000020)
                          .Section(".data", 0x2000, 0x100, 0xC00, 0x200, 0xC0000040)
                          .BytesAt(0xC10, {0x55, 0x8B, 0xEC, 0x90})
                          .FileSize(0xE00)
                          .Build();
    const TImageReport report = Inspect(file);

    EXPECT_EQ(report.Stage, TInspectStage::PeImage);
    EXPECT_EQ(report.Headers, BlockAt(file, 0x80));
    ASSERT_EQ(report.Sections.size(), 2u);
    EXPECT_EQ(report.Sections[0], (TSectionRow{".text", 0x800, 0x1000, 0x800, 0x400, 0x60000020}));
    EXPECT_EQ(report.Sections[1], (TSectionRow{".data", 0x100, 0x2000, 0x200, 0xC00, 0xC0000040}));
    EXPECT_EQ(report.EpSectionName, ".data");
    EXPECT_EQ(report.EpFileOffset, 0xC10u);
    EXPECT_EQ(report.FirstBytes, Bytes4(0x55, 0x8B, 0xEC, 0x90));
}

TEST_F(InspectImageTest, StagesAndTheHeadersTheyKeep) {
    const auto previous = TPeBuilder().EntryPoint(0x1234).Build();
    RememberHeaders(Inspect(previous));
    const TWindowHeaderBlock previousBlock = BlockAt(previous, 0x80);
    ASSERT_EQ(CurrentHeaders(), previousBlock);

    // No "MZ": nothing else is read, and the last file's block stays.
    for (const auto& notMz : {std::vector<std::byte>{}, std::vector<std::byte>{std::byte{'M'}},
                              TPeBuilder().DosMagic(0x4D5B).Build()}) {
        const TImageReport report = Inspect(notMz);
        EXPECT_EQ(report.Stage, TInspectStage::NoDosHeader);
        EXPECT_TRUE(report.Sections.empty());
        EXPECT_EQ(report.FirstBytes, Bytes4(0, 0, 0, 0));
        RememberHeaders(report);
        EXPECT_EQ(CurrentHeaders(), previousBlock);
    }

    // A plain DOS program: the block at e_lfanew is kept even though it is no PE header.
    const auto dos = TPeBuilder::DosProgram(400);
    const TImageReport report = Inspect(dos);
    EXPECT_EQ(report.Stage, TInspectStage::DosOnly);
    EXPECT_EQ(report.Headers, BlockAt(dos, 0x40));
    EXPECT_TRUE(report.Sections.empty());
    EXPECT_EQ(report.EpSectionName, "");
    EXPECT_EQ(report.EpFileOffset, 0u);
    EXPECT_EQ(report.FirstBytes, Bytes4('M', 'Z', 0, 0));
    RememberHeaders(report);
    EXPECT_EQ(CurrentHeaders(), BlockAt(dos, 0x40));
}

TEST_F(InspectImageTest, NoSectionsLocatesLikeADosProgram) {
    const TImageReport report = Inspect(TPeBuilder().EntryPoint(0x1000).Build());
    EXPECT_EQ(report.Stage, TInspectStage::PeImage);
    EXPECT_TRUE(report.Sections.empty());
    EXPECT_EQ(report.EpSectionName, "");
    EXPECT_EQ(report.EpFileOffset, 0u);
    EXPECT_EQ(report.FirstBytes, Bytes4('M', 'Z', 0, 0));
}

TEST_F(InspectImageTest, EntryPointSearchRules) {
    struct Case {
        const char* what;
        std::uint32_t entryPoint;
        std::vector<std::array<std::uint32_t, 3>>
            sections;         // VirtualAddress, VirtualSize, PointerToRawData
        const char* section;  // "" for none
        std::uint32_t fileOffset;
    };
    const std::vector<Case> cases{
        {"at the start", 0x1000, {{0x1000, 0x100, 0x400}}, "s0", 0x400},
        {"at the inclusive end", 0x1100, {{0x1000, 0x100, 0x400}}, "s0", 0x500},
        {"one below the start", 0x0FFF, {{0x1000, 0x100, 0x400}}, "", 0},
        {"one past the end", 0x1101, {{0x1000, 0x100, 0x400}}, "", 0},
        {"overlap: the last holder wins",
         0x1050,
         {{0x1000, 0x100, 0x400}, {0x1040, 0x100, 0x800}, {0x3000, 0x10, 0x900}},
         "s1",
         0x810},
        {"signed entry point 0x80000000 is in no section",
         0x80000000,
         {{0x0, 0xFFFFFFFF, 0x0}, {0x7FFFFFFF, 0x7FFFFFFF, 0x0}},
         "",
         0},
        {"end wraps past 32 bits and falls below",
         0x7FFFFFF5,
         {{0x7FFFFFF0, 0x80000020, 0x0}},
         "",
         0},
        {"file offset wraps in 32 bits", 0x1010, {{0x1000, 0x100, 0xFFFFFFF8}}, "s0", 0x8},
        {"zero-size section holds only its start", 0x2000, {{0x2000, 0, 0x600}}, "s0", 0x600},
    };
    for (const Case& c : cases) {
        TPeBuilder builder;
        builder.EntryPoint(c.entryPoint);
        for (std::size_t i = 0; i < c.sections.size(); ++i)
            builder.Section("s" + std::to_string(i), c.sections[i][0], c.sections[i][1],
                            c.sections[i][2]);
        const TImageReport report = Inspect(builder.Build());
        EXPECT_EQ(report.EpSectionName, c.section) << c.what;
        EXPECT_EQ(report.EpFileOffset, c.fileOffset) << c.what;
        const std::string indexed =
            report.EpSectionIndex ? "s" + std::to_string(*report.EpSectionIndex) : "";
        EXPECT_EQ(indexed, c.section) << c.what;
    }
}

TEST_F(InspectImageTest, SectionNamesAreTakenByteForByte) {
    const auto file = TPeBuilder()
                          .Section("ABCDEFGH", 0x1000, 0x10, 0)
                          .Section("UPX0", 0x2000, 0x10, 0)
                          .Section("", 0x3000, 0x10, 0)
                          .Section("\xC0\xFF\x01x", 0x4000, 0x10, 0)
                          .Build();
    const TImageReport report = Inspect(file);
    ASSERT_EQ(report.Sections.size(), 4u);
    EXPECT_EQ(report.Sections[0].Name, "ABCDEFGH");
    EXPECT_EQ(report.Sections[1].Name, "UPX0");
    EXPECT_EQ(report.Sections[2].Name, "");
    EXPECT_EQ(report.Sections[3].Name, "\xC0\xFF\x01x");
}

// The section table follows the optional header whatever its size; a 64-bit image's is 240 bytes.
TEST_F(InspectImageTest, SectionTableFollowsTheOptionalHeaderSize) {
    for (const std::uint16_t size : std::array<std::uint16_t, 3>{224, 240, 1000}) {
        const auto file = TPeBuilder()
                              .OptionalHeaderSize(size)
                              .EntryPoint(0x1004)
                              .Section(".text", 0x1000, 0x100, 0x2000)
                              .BytesAt(0x2004, {1, 2, 3, 4})
                              .Build();
        const TImageReport report = Inspect(file);
        ASSERT_EQ(report.Sections.size(), 1u) << size;
        EXPECT_EQ(report.Sections[0].Name, ".text") << size;
        EXPECT_EQ(report.EpFileOffset, 0x2004u) << size;
        EXPECT_EQ(report.FirstBytes, Bytes4(1, 2, 3, 4)) << size;
        // The header block itself stays 248 bytes at e_lfanew.
        EXPECT_EQ(report.Headers, BlockAt(file, 0x80)) << size;
    }
}

TEST_F(InspectImageTest, OnlyWholeSectionHeadersInsideTheFileBecomeRows) {
    // Table at 0x80 + 24 + 224 = 0x178; room for exactly two headers, the third is cut.
    const auto claims = [](std::uint16_t count, std::size_t size) {
        return Inspect(TPeBuilder()
                           .NumberOfSections(count)
                           .Section("a", 0x1000, 1, 0)
                           .Section("b", 0x2000, 1, 0)
                           .Section("c", 0x3000, 1, 0)
                           .FileSize(size)
                           .Build())
            .Sections.size();
    };
    EXPECT_EQ(claims(3, 0x178 + 120), 3u);
    EXPECT_EQ(claims(3, 0x178 + 119), 2u);  // one byte short of the third
    EXPECT_EQ(claims(65535, 1024), (1024u - 0x178) / 40);
    EXPECT_EQ(claims(65535, 0x178), 0u);
    EXPECT_EQ(claims(2, 0x178 + 120), 2u);  // never more than the header claims
}

TEST_F(InspectImageTest, HeaderBytesOutsideTheFileReadAsZero) {
    // e_lfanew past the end: an all-zero block, so no "PE".
    auto report = Inspect(TPeBuilder().Lfanew(0x7FFFFFF0).FileSize(0x200).Build());
    EXPECT_EQ(report.Stage, TInspectStage::DosOnly);
    EXPECT_EQ(report.Headers, TWindowHeaderBlock{});

    // A negative e_lfanew: the bytes before the start of the file are zero, the rest is the file.
    const auto file = TPeBuilder().Lfanew(-4).FileSize(300).Build();
    report = Inspect(file);
    EXPECT_EQ(report.Stage, TInspectStage::DosOnly);
    TWindowHeaderBlock expected{};
    for (std::size_t i = 4; i < expected.size(); ++i) expected[i] = file[i - 4];
    EXPECT_EQ(report.Headers, expected);

    // The block runs past the end of a short file.
    const auto shortFile = TPeBuilder().FileSize(0x80 + 100).Build();
    report = Inspect(shortFile);
    EXPECT_EQ(report.Stage, TInspectStage::PeImage);
    expected = BlockAt(shortFile, 0x80);
    EXPECT_EQ(report.Headers, expected);
    EXPECT_EQ(THeaderFields(report.Headers).AddressOfEntryPoint(), 0u);
}

TEST_F(InspectImageTest, FirstBytesPastTheEndReadAsZero) {
    const auto firstBytes = [](std::uint32_t pointer, std::size_t size) {
        return Inspect(TPeBuilder()
                           .EntryPoint(0x1000)
                           .Section(".text", 0x1000, 0x10, pointer)
                           .BytesAt(0x1FC, {0xAA, 0xBB, 0xCC, 0xDD})
                           .FileSize(size)
                           .Build())
            .FirstBytes;
    };
    EXPECT_EQ(firstBytes(0x1FC, 0x200), Bytes4(0xAA, 0xBB, 0xCC, 0xDD));
    EXPECT_EQ(firstBytes(0x1FE, 0x200), Bytes4(0xCC, 0xDD, 0, 0));
    EXPECT_EQ(firstBytes(0x200, 0x200), Bytes4(0, 0, 0, 0));
    // An offset of 0x80000000 or more is an unsigned distance like any other, not the file's start.
    EXPECT_EQ(firstBytes(0x80000000, 0x200), Bytes4(0, 0, 0, 0));
    EXPECT_EQ(firstBytes(0xFFFFFFFF, 0x200), Bytes4(0, 0, 0, 0));
}

// A read that fails is not a shorter file: whichever read fails, the inspection ends with the
// error rather than a report of zeros.
TEST_F(InspectImageTest, AFailedReadEndsTheInspectionWithTheError) {
    const auto file = TPeBuilder()
                          .EntryPoint(0x1010)
                          .Section(".text", 0x1000, 0x200, 0x200, 0x200)
                          .FileSize(0x400)
                          .Build();
    const TMemorySource memory(file);
    const test::TFailingSource counting(memory, SIZE_MAX);
    ASSERT_EQ(InspectImage(counting).Stage, TInspectStage::PeImage);
    ASSERT_GT(counting.Reads(), 2u);
    for (std::size_t failing = 0; failing < counting.Reads(); ++failing) {
        SCOPED_TRACE(failing);
        const test::TFailingSource failingSource(memory, failing);
        EXPECT_THROW(InspectImage(failingSource), EFileReadError);
    }
}

TEST(HeaderFields, NamedFieldsReadTheirOffsets) {
    TWindowHeaderBlock block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::byte(i);
    const THeaderFields fields(block);
    EXPECT_EQ(fields.NumberOfSections(), 0x0706);
    EXPECT_EQ(fields.Magic(), 0x1918);
    EXPECT_EQ(fields.MajorLinkerVersion(), 26);
    EXPECT_EQ(fields.MinorLinkerVersion(), 27);
    EXPECT_EQ(fields.AddressOfEntryPoint(), 0x2B2A2928u);
    EXPECT_EQ(fields.Subsystem(), 0x5D5C);
    EXPECT_EQ(fields.NumberOfRvaAndSizes(), 0x77767574u);
    EXPECT_EQ(fields.DirectoryAddress(TDirectory::Tls), 0xC3C2C1C0u);
    EXPECT_EQ(fields.DirectorySize(TDirectory::Debug), 0xAFAEADACu);
}
