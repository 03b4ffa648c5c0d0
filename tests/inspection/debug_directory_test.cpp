#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "inspection/directories/Debug.h"
#include "inspection/image/DataDirectories.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/TestFiles.h"

using namespace tarsik;
using tarsik::test::TPeBuilder;

namespace {

constexpr std::uint32_t Rva = TPeBuilder::DataRva;
constexpr std::uint32_t Off = TPeBuilder::DataOffset;

TRead<TDebugDirectory> Read(const std::vector<std::byte>& bytes) {
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    return ReadDebugDirectory(TImageContext(file, report));
}

// A POGO record and a CodeView record whose data lies at file offset 0x300.
TPeBuilder TwoRecords(const std::string& rsdsPath) {
    TPeBuilder builder;
    builder.DataSection()
        .Directory(6, Rva, 56)
        .Words32At(Off, {0, 0x5F000000, 0, 13, 0x20, 0, 0x2F0})
        .Words32At(Off + 28,
                   {0, 0x5F000001, 0x00020001, 2,
                    24 + static_cast<std::uint32_t>(rsdsPath.size()) + 1, Rva + 0x100, 0x300})
        .TextAt(0x300, "RSDS")
        .BytesAt(0x304, {0xE0, 0x04, 0x25, 0x3F, 0x89, 0x4F, 0xD3, 0x11, 0x9A, 0x0C, 0x03, 0x05,
                         0xE8, 0x2C, 0x33, 0x01})
        .Words32At(0x314, {7})
        .TextAt(0x318, rsdsPath);
    return builder;
}

}  // namespace

TEST(DebugDirectory, RecordsAndTheirCodeViewPath) {
    const TRead<TDebugDirectory> debug = Read(TwoRecords("C:\\build\\app.pdb").Build());
    EXPECT_TRUE(debug.Notes.Clean());
    ASSERT_EQ(debug->Records.size(), 2u);
    EXPECT_EQ(DebugTypeName(debug->Records[0].Type), "POGO");
    EXPECT_FALSE(debug->Records[0].CodeView);
    const TDebugRecord& cv = debug->Records[1];
    EXPECT_EQ(DebugTypeName(cv.Type), "CodeView");
    EXPECT_EQ(cv.TimeDateStamp, 0x5F000001u);
    EXPECT_EQ(cv.MajorVersion, 1);
    EXPECT_EQ(cv.MinorVersion, 2);
    EXPECT_EQ(cv.PointerToRawData, 0x300u);
    ASSERT_TRUE(cv.CodeView);
    EXPECT_EQ(cv.CodeView->Format, "RSDS");
    EXPECT_EQ(GuidText(cv.CodeView->Guid), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_EQ(cv.CodeView->Age, 7u);
    EXPECT_EQ(cv.CodeView->Path, (TBoundedString{"C:\\build\\app.pdb", TStringEnd::Terminated}));
}

TEST(DebugDirectory, APathThatRunsPastTheFileIsCutShort) {
    const std::vector<std::byte> bytes = TwoRecords("far.pdb").FileSize(0x318 + 3).Build();
    const TRead<TDebugDirectory> debug = Read(bytes);
    ASSERT_EQ(debug->Records.size(), 2u);
    ASSERT_TRUE(debug->Records[1].CodeView);
    EXPECT_EQ(debug->Records[1].CodeView->Path, (TBoundedString{"far", TStringEnd::FileEnded}));
    EXPECT_TRUE(debug.Notes.CutShort);
}

TEST(DebugDirectory, Nb10AndOddSizesAndNamesByNumber) {
    const std::vector<std::byte> bytes = TPeBuilder()
                                             .DataSection()
                                             .Directory(6, Rva, 30)
                                             .Words32At(Off, {0, 0, 0, 2, 0x20, 0, 0x300})
                                             .TextAt(0x300, "NB10")
                                             .Words32At(0x304, {0, 0x12345678, 3})
                                             .TextAt(0x310, "old.pdb")
                                             .Build();
    const TRead<TDebugDirectory> debug = Read(bytes);
    ASSERT_EQ(debug->Records.size(), 1u);
    ASSERT_TRUE(debug->Records[0].CodeView);
    EXPECT_EQ(debug->Records[0].CodeView->Format, "NB10");
    EXPECT_EQ(debug->Records[0].CodeView->Signature, 0x12345678u);
    EXPECT_EQ(debug->Records[0].CodeView->Age, 3u);
    EXPECT_EQ(debug->Records[0].CodeView->Path.Text, "old.pdb");
    EXPECT_EQ(debug.Notes.Malformed.size(), 1u);  // 30 is not a multiple of 28

    EXPECT_EQ(DebugTypeName(16), "REPRO");
    EXPECT_EQ(DebugTypeName(20), "EX_DLLCHARACTERISTICS");
    EXPECT_EQ(DebugTypeName(18), "");
    EXPECT_EQ(DebugTypeName(0xFFFFFFFF), "");
}

TEST(DebugDirectory, ADirectoryOutsideTheFileOrTooLongIsCut) {
    EXPECT_TRUE(Read(TPeBuilder().DataSection().Directory(6, 0x1800, 28).Build()).Notes.CutShort);
    // A directory that claims 100000 records gives the cap's worth, from zeros.
    const TRead<TDebugDirectory> capped =
        Read(TPeBuilder().DataSection().Directory(6, Rva, 28 * 100000).Build());
    EXPECT_LE(capped->Records.size(), MaxDebugRecords);
    EXPECT_FALSE(capped.Notes.Clean());
}

TEST(DebugDirectory, TheCorpusProgramWithAPdbPath) {
    const auto corpus = test::CorpusDir();
    if (!corpus || !std::filesystem::exists(*corpus / "debug.exe")) GTEST_SKIP() << "no corpus";
    // As objdump -p reads it: CodeView, size 0x28, offset 0x2A0, RSDS, age 96, "nosymbols.pdb".
    const TRead<TDebugDirectory> debug = Read(test::ReadWholeFile(*corpus / "debug.exe"));
    ASSERT_EQ(debug->Records.size(), 1u);
    EXPECT_EQ(debug->Records[0].SizeOfData, 0x28u);
    EXPECT_EQ(debug->Records[0].PointerToRawData, 0x2A0u);
    ASSERT_TRUE(debug->Records[0].CodeView);
    EXPECT_EQ(debug->Records[0].CodeView->Age, 96u);
    EXPECT_EQ(debug->Records[0].CodeView->Path.Text, "nosymbols.pdb");
    EXPECT_EQ(GuidText(debug->Records[0].CodeView->Guid), "00000000-0000-0000-0000-000000000000");
}
