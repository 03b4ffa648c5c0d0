// The load configuration, base relocation and exception directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "inspection/directories/Exceptions.h"
#include "inspection/directories/LoadConfig.h"
#include "inspection/directories/Relocations.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/TestFiles.h"

using namespace tarsik;
using tarsik::test::TPeBuilder;

namespace {

constexpr std::uint32_t Rva = TPeBuilder::DataRva;
constexpr std::uint32_t Off = TPeBuilder::DataOffset;

template <typename TReader>
auto Read(const std::vector<std::byte>& bytes, TReader read) {
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    return read(TImageContext(file, report));
}

}  // namespace

TEST(LoadConfig, FieldsOfBothLayoutsAsFarAsTheSizeGoes) {
    // 32-bit, 92 bytes: cookie, SEH table and count, guard fields.
    const auto config32 =
        Read(TPeBuilder()
                 .DataSection()
                 .Directory(10, Rva, 0x40)
                 .Words32At(Off, {92, 0x5F000000})
                 .Words32At(Off + 60, {0x403000, 0x402000, 7, 0x401000, 0, 0x404000, 12, 0x10500})
                 .Build(),
             ReadLoadConfig);
    ASSERT_TRUE(config32);
    EXPECT_EQ(config32->Size, 92u);
    EXPECT_EQ(config32->TimeDateStamp, 0x5F000000u);
    EXPECT_EQ(config32->SecurityCookie, 0x403000u);
    EXPECT_EQ(config32->SEHandlerCount, 7u);
    EXPECT_EQ(config32->GuardCFFunctionCount, 12u);
    EXPECT_EQ(config32->GuardFlags, 0x10500u);
    EXPECT_TRUE(config32.Notes.Clean());
    EXPECT_EQ(GuardFlagNames(*config32->GuardFlags),
              (std::vector<std::string>{"CF_INSTRUMENTED", "CF_FUNCTION_TABLE_PRESENT",
                                        "CF_LONGJUMP_TABLE_PRESENT"}));
    // Stride bits are not flags.
    EXPECT_EQ(GuardFlagNames(0x10000000), std::vector<std::string>{});

    // 64-bit, an older structure that ends before the guard fields: they are none.
    const auto config64 = Read(TPeBuilder()
                                   .Pe32Plus()
                                   .DataSection()
                                   .Directory(10, Rva, 0x70)
                                   .Words32At(Off, {112})
                                   .Words64At(Off + 88, {0x140003000})
                                   .Build(),
                               ReadLoadConfig);
    ASSERT_TRUE(config64);
    EXPECT_EQ(config64->SecurityCookie, 0x140003000u);
    EXPECT_FALSE(config64->SEHandlerCount);
    EXPECT_FALSE(config64->GuardFlags);
    EXPECT_FALSE(config64->GuardCFFunctionCount);
}

TEST(LoadConfig, ASizeThatClaimsMoreThanTheFileHolds) {
    const auto config = Read(TPeBuilder()
                                 .DataSection()
                                 .Directory(10, Rva + 0x7E0, 0x40)
                                 .Words32At(Off + 0x7E0, {0xFFFFFFF0})
                                 .Build(),
                             ReadLoadConfig);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config.Notes.CutShort);
    EXPECT_FALSE(config->SecurityCookie);
    // No directory at all.
    EXPECT_FALSE(Read(TPeBuilder().DataSection().Build(), ReadLoadConfig));
}

TEST(Relocations, BlocksAndEntriesByType) {
    // Two blocks: 3 HIGHLOW and one ABSOLUTE pad, then 2 DIR64.
    const auto relocs = Read(TPeBuilder()
                                 .DataSection()
                                 .Directory(5, Rva, 16 + 12)
                                 .Words32At(Off, {0x1000, 16})
                                 .BytesAt(Off + 8, {0x10, 0x30, 0x20, 0x30, 0x30, 0x30, 0, 0})
                                 .Words32At(Off + 16, {0x2000, 12})
                                 .BytesAt(Off + 24, {0x08, 0xA0, 0x10, 0xA0})
                                 .Build(),
                             ReadRelocations);
    ASSERT_TRUE(relocs);
    EXPECT_EQ(relocs->Blocks, 2u);
    EXPECT_EQ(relocs->Entries, 6u);
    EXPECT_EQ(relocs->ByType[3], 3u);
    EXPECT_EQ(relocs->ByType[0], 1u);
    EXPECT_EQ(relocs->ByType[10], 2u);
    EXPECT_TRUE(relocs.Notes.Clean());
    EXPECT_EQ(RelocationTypeName(10), "DIR64");
}

TEST(Relocations, MalformedBlocks) {
    // A block that claims more than the directory: counted as far as it goes, and said so.
    auto relocs = Read(TPeBuilder()
                           .DataSection()
                           .Directory(5, Rva, 12)
                           .Words32At(Off, {0x1000, 0x10000})
                           .BytesAt(Off + 8, {0x10, 0x30, 0x20, 0x30})
                           .Build(),
                       ReadRelocations);
    ASSERT_TRUE(relocs);
    EXPECT_EQ(relocs->Entries, 2u);
    EXPECT_EQ(relocs.Notes.Malformed.size(), 1u);

    // A block size below its header's ends the walk, whatever the directory's size claims.
    relocs = Read(TPeBuilder()
                      .DataSection()
                      .Directory(5, Rva, 0x7FFFFFFF)
                      .Words32At(Off, {0x1000, 4})
                      .Build(),
                  ReadRelocations);
    ASSERT_TRUE(relocs);
    EXPECT_EQ(relocs->Blocks, 0u);
    EXPECT_TRUE(relocs.Notes.CutShort);
    EXPECT_FALSE(relocs.Notes.Malformed.empty());
}

TEST(Exceptions, EntriesCountedByTheMachinesEntrySize) {
    const auto x64 =
        Read(TPeBuilder().Pe32Plus().DataSection().Directory(3, Rva, 36).Build(), ReadExceptions);
    ASSERT_TRUE(x64);
    EXPECT_EQ(x64->EntrySize, 12u);
    EXPECT_EQ(x64->Entries, 3u);
    EXPECT_EQ(x64->EntriesInFile, 3u);
    EXPECT_TRUE(x64.Notes.Clean());

    const auto arm64 =
        Read(TPeBuilder().Pe32Plus().Field16(4, 0xAA64).DataSection().Directory(3, Rva, 40).Build(),
             ReadExceptions);
    ASSERT_TRUE(arm64);
    EXPECT_EQ(arm64->Entries, 5u);

    // A size past the section's raw data: entries counted, the file holds fewer.
    const auto cut =
        Read(TPeBuilder().Pe32Plus().DataSection().Directory(3, Rva + 0x7F4, 36).Build(),
             ReadExceptions);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->Entries, 3u);
    EXPECT_EQ(cut->EntriesInFile, 1u);
    EXPECT_TRUE(cut.Notes.CutShort);
}

TEST(MoreDirectories, TheCorpusNeverCrashesThem) {
    const auto corpus = test::CorpusDir();
    if (!corpus) GTEST_SKIP() << "no corpus";
    for (const auto& path : test::FilesIn(*corpus)) {
        const std::vector<std::byte> bytes = test::ReadWholeFile(path);
        const TMemorySource file(bytes);
        const TImageReport report = InspectImage(file);
        const TImageContext image(file, report);
        (void)ReadLoadConfig(image);
        (void)ReadRelocations(image);
        (void)ReadExceptions(image);
    }
}
