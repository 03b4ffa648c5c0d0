#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspection/image/DataDirectories.h"
#include "inspection/image/ImageContext.h"
#include "inspection/image/ImageReport.h"
#include "tests/support/PeBuilder.h"

using namespace tarsik;
using tarsik::test::TPeBuilder;

namespace {

TDirectoryEntry EntryOf(unsigned i) { return {0x1000u + 0x100u * i, 0x10u + i}; }

// Every entry set, so an entry read at a wrong place or past the count shows.
TPeBuilder AllSixteen(bool pe32Plus, std::uint32_t count) {
    TPeBuilder builder;
    if (pe32Plus) builder.Pe32Plus();
    for (unsigned i = 0; i < DirectoryCount; ++i)
        builder.Directory(i, EntryOf(i).VirtualAddress, EntryOf(i).Size);
    builder.RvaAndSizes(count);
    return builder;
}

// The array as every reader gets it: from the image context.
TDataDirectories Read(const std::vector<std::byte>& bytes) {
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    return TImageContext(file, report).Directories();
}

}  // namespace

TEST(DataDirectories, EveryEntryOfBothLayoutsUpToTheCount) {
    for (const bool pe32Plus : {false, true})
        for (const std::uint32_t count : {2u, 16u}) {
            const TDataDirectories dirs = Read(AllSixteen(pe32Plus, count).Build());
            EXPECT_EQ(dirs.Count, count);
            EXPECT_TRUE(dirs.Notes.Clean());
            for (unsigned i = 0; i < DirectoryCount; ++i) {
                SCOPED_TRACE((pe32Plus ? "PE32+" : "PE32") + std::string(" count ") +
                             std::to_string(count) + " entry " + std::to_string(i));
                const auto& entry = dirs[static_cast<TDirectory>(i)];
                EXPECT_EQ(dirs.Stored[i], EntryOf(i));
                if (i < count) {
                    ASSERT_TRUE(entry.has_value());
                    EXPECT_EQ(*entry, EntryOf(i));
                } else {
                    EXPECT_FALSE(entry.has_value());
                }
            }
        }
}

TEST(DataDirectories, TheWindowsBlockStillEndsBeforeThe64BitRuntimeHeader) {
    const std::vector<std::byte> bytes = AllSixteen(true, 16).Build();
    const TImageReport report = InspectImage(TMemorySource(bytes));
    const THeaderFields fields(report.Headers);
    EXPECT_EQ(fields.DirectoryAddress(TDirectory::ClrRuntime), 0u);
    EXPECT_EQ(fields.DirectoryAddress(TDirectory::Tls), EntryOf(9).VirtualAddress);
    EXPECT_EQ(Read(bytes)[TDirectory::ClrRuntime], EntryOf(14));
}

TEST(DataDirectories, ACountAboveSixteenIsSixteenAndNoted) {
    const TDataDirectories dirs = Read(AllSixteen(false, 0xFFFFFFFF).Build());
    EXPECT_EQ(dirs.DeclaredCount, 0xFFFFFFFFu);
    EXPECT_EQ(dirs.Count, 16u);
    EXPECT_EQ(dirs[TDirectory::Reserved], EntryOf(15));
    ASSERT_EQ(dirs.Notes.Malformed.size(), 1u);
    EXPECT_FALSE(dirs.Notes.CutShort);
}

TEST(DataDirectories, AnArrayCutByTheFileEndIsCutShort) {
    // PE32 array at 0x80 + 120: entry 3 ends exactly at the end, entry 4 is one byte short.
    for (const auto& [size, whole] :
         {std::pair{std::size_t{0x80 + 120 + 32}, 4u}, {std::size_t{0x80 + 120 + 39}, 4u}}) {
        const TDataDirectories dirs = Read(AllSixteen(false, 16).FileSize(size).Build());
        EXPECT_TRUE(dirs.Notes.CutShort);
        for (unsigned i = 0; i < DirectoryCount; ++i)
            EXPECT_EQ(dirs.Entries[i].has_value(), i < whole) << size << " entry " << i;
    }
    const TDataDirectories full = Read(AllSixteen(false, 16).FileSize(0x80 + 248).Build());
    EXPECT_TRUE(full.Notes.Clean());
    EXPECT_EQ(full[TDirectory::Reserved], EntryOf(15));
}

TEST(DataDirectories, NoneWithoutAPeImage) {
    for (const auto& bytes : {TPeBuilder::DosProgram(), AllSixteen(false, 16).Signature(0).Build(),
                              AllSixteen(false, 16).Lfanew(-8).Build(), std::vector<std::byte>{}}) {
        const TDataDirectories dirs = Read(bytes);
        EXPECT_EQ(dirs.Count, 0u);
        for (const auto& entry : dirs.Entries) EXPECT_FALSE(entry.has_value());
    }
}
