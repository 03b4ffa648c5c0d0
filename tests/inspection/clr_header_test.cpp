#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "inspection/directories/Clr.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/TestFiles.h"

using namespace tarsik;
using tarsik::test::TPeBuilder;

namespace {

constexpr std::uint32_t Rva = TPeBuilder::DataRva;
constexpr std::uint32_t Off = TPeBuilder::DataOffset;

TRead<TClrHeader> Read(const std::vector<std::byte>& bytes) {
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    return ReadClrHeader(TImageContext(file, report));
}

// A runtime header at the section's start whose metadata root lies 0x100 further on.
TPeBuilder Assembly(std::uint32_t metadataRva, std::uint32_t metadataSize) {
    TPeBuilder builder;
    builder.DataSection()
        .Directory(14, Rva, 72)
        .Words32At(Off, {72, 0x00050002, metadataRva, metadataSize, 0x20003, 0x06000001});
    return builder;
}

}  // namespace

TEST(ClrHeader, HeaderRootAndStreams) {
    const auto clr = Read(Assembly(Rva + 0x100, 0x80)
                              .Words32At(Off + 0x100, {0x424A5342, 0x00010001, 0, 12})
                              .TextAt(Off + 0x110, "v4.0.30319")
                              .Words32At(Off + 0x11C, {0x00020000, 0x20, 0x10})
                              .TextAt(Off + 0x128, "#~")
                              .Words32At(Off + 0x12C, {0x30, 0x50})
                              .TextAt(Off + 0x134, "#Strings")
                              .Build());
    ASSERT_TRUE(clr);
    EXPECT_EQ(clr->MajorRuntimeVersion, 2);
    EXPECT_EQ(clr->MinorRuntimeVersion, 5);
    EXPECT_EQ(clr->Flags, ClrIlOnly | Clr32BitRequired | Clr32BitPreferred);
    EXPECT_EQ(clr->EntryPoint, 0x06000001u);
    ASSERT_TRUE(clr->Metadata);
    EXPECT_EQ(clr->Metadata->Version, "v4.0.30319");
    EXPECT_EQ(clr->Metadata->Streams,
              (std::vector<TClrStream>{{"#~", 0x20, 0x10}, {"#Strings", 0x30, 0x50}}));
    EXPECT_TRUE(clr.Notes.Clean());
}

TEST(ClrHeader, BrokenMetadata) {
    // Metadata past the file, a root without its mark, streams that outrun the metadata, a
    // stream table cut by the file's end.
    struct TCase {
        const char* Name;
        TPeBuilder Builder;
        bool HasMetadata;
    } cases[] = {
        {"past the file", Assembly(0x1F000, 0x80), false},
        {"no mark", Assembly(Rva + 0x100, 0x80), false},
        {"stream past the metadata",
         Assembly(Rva + 0x100, 0x40)
             .Words32At(Off + 0x100, {0x424A5342, 0, 0, 4, 0, 0x00010000, 0x20, 0x40})
             .TextAt(Off + 0x11C, "#~"),
         true},
        {"cut stream table",
         Assembly(Rva + 0x100, 0x40)
             .Words32At(Off + 0x100, {0x424A5342, 0, 0, 4, 0, 0x00050000})
             .FileSize(Off + 0x118),
         true},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto clr = Read(c.Builder.Build());
        ASSERT_TRUE(clr);
        EXPECT_EQ(clr->Metadata.has_value(), c.HasMetadata);
        EXPECT_FALSE(clr.Notes.Clean());
    }
    // The header itself past the file: no header.
    EXPECT_FALSE(Read(TPeBuilder().DataSection().Directory(14, 0x17F0, 72).Build()));
}

TEST(ClrHeader, TheSampleAssemblies) {
    // As read by hand from the files (runtime 2.5, entry token 06000001, five streams).
    const std::filesystem::path samples = TARSIK_TEST_DATA_DIR "/samples";
    const struct {
        const char* File;
        std::uint32_t Flags;
    } assemblies[] = {
        {"mcs-x64-console.exe", ClrIlOnly},
        {"mcs-x86-console.exe", ClrIlOnly | Clr32BitRequired},
        {"mcs-anycpu32bitpreferred-console.exe", ClrIlOnly | Clr32BitRequired | Clr32BitPreferred}};
    for (const auto& [name, flags] : assemblies) {
        SCOPED_TRACE(name);
        const auto clr = Read(test::ReadWholeFile(samples / name));
        ASSERT_TRUE(clr);
        EXPECT_EQ(clr->Flags, flags);
        EXPECT_EQ(clr->EntryPoint, 0x06000001u);
        ASSERT_TRUE(clr->Metadata);
        EXPECT_EQ(clr->Metadata->Version, "v4.0.30319");
        ASSERT_EQ(clr->Metadata->Streams.size(), 5u);
        EXPECT_EQ(clr->Metadata->Streams[0], (TClrStream{"#~", 0x6C, 0xBC}));
        EXPECT_EQ(clr->Metadata->Streams[4].Name, "#Blob");
        EXPECT_TRUE(clr.Notes.Clean());
    }
    EXPECT_FALSE(Read(test::ReadWholeFile(samples / "gcc-x86-64-console-O2.exe")));
}

TEST(ClrHeader, TheCorpusAssembly) {
    const auto corpus = test::CorpusDir();
    if (!corpus || !std::filesystem::exists(*corpus / "dotnet20.exe")) GTEST_SKIP() << "no corpus";
    const auto clr = Read(test::ReadWholeFile(*corpus / "dotnet20.exe"));
    ASSERT_TRUE(clr);
    ASSERT_TRUE(clr->Metadata);
    EXPECT_EQ(clr->Metadata->Version.rfind("v2.0.", 0), 0u) << clr->Metadata->Version;
}
