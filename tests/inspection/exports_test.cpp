#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "inspection/directories/Exports.h"
#include "inspection/image/ImageContext.h"
#include "tests/support/SectionImage.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WorstCases.h"

using namespace tarsik;
using tarsik::test::TSectionImage;

namespace {

TExportedFunction Export(std::uint32_t ordinal, std::optional<std::string> name, std::uint32_t rva,
                         std::optional<std::string> forwarder = std::nullopt) {
    return {ordinal, std::move(name), rva, std::move(forwarder)};
}

TRead<TExports> ExportsOf(const std::filesystem::path& path) {
    const std::vector<std::byte> bytes = test::ReadWholeFile(path);
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    return ReadExports(TImageContext(file, report));
}

}  // namespace

TEST(Exports, NamesOrdinalsAndForwarders) {
    // Directory at 0x1000 (0x100 bytes, so the forwarder text at 0x1080 lies inside it), ordinal
    // base 5, five slots: a named function, an empty slot, a forwarder, a function known by
    // ordinal only and one with two names.
    TSectionImage image;
    image.Directory(0, 0x1000, 0x100);
    image.Put32(0x100C, 0x1040).Put32(0x1010, 5).Put32(0x1014, 5).Put32(0x1018, 4);
    image.Put32(0x101C, 0x1200).Put32(0x1020, 0x1300).Put32(0x1024, 0x1400);
    image.PutText(0x1040, "lib.dll").PutText(0x1080, "NTDLL.RtlExit");
    image.Put32(0x1200, 0x1800).Put32(0x1204, 0).Put32(0x1208, 0x1080).Put32(0x120C, 0x1900);
    image.Put32(0x1210, 0x1A00);
    // Names in the name table's (sorted) order: Alias and Both point at slot 4.
    image.Put32(0x1300, 0x1500).Put32(0x1304, 0x1510).Put32(0x1308, 0x1520).Put32(0x130C, 0x1530);
    image.Put16(0x1400, 4).Put16(0x1402, 0).Put16(0x1404, 4).Put16(0x1406, 2);
    image.PutText(0x1500, "Alias").PutText(0x1510, "Begin").PutText(0x1520, "Both");
    image.PutText(0x1530, "Exit");
    const TRead<TExports> exports = ReadExports(image.Context());
    ASSERT_TRUE(exports);
    EXPECT_TRUE(exports.Notes.Clean());
    EXPECT_EQ(exports->ModuleName, "lib.dll");
    EXPECT_EQ(exports->OrdinalBase, 5u);
    const std::vector<TExportedFunction> expected{
        Export(5, "Begin", 0x1800), Export(7, "Exit", 0x1080, "NTDLL.RtlExit"),
        Export(8, std::nullopt, 0x1900), Export(9, "Alias", 0x1A00), Export(9, "Both", 0x1A00)};
    EXPECT_EQ(exports->Functions, expected);
}

TEST(Exports, HostileCountsAndPointersAreCappedAndNoted) {
    {
        // An address table claimed to hold four billion entries, running off the section.
        TSectionImage image;
        image.Directory(0, 0x1000, 40).Put32(0x1014, 0xFFFFFFFF).Put32(0x101C, 0x1FF8);
        image.Put32(0x1FF8, 0x1100).Put32(0x1FFC, 0x1104);
        const TRead<TExports> exports = ReadExports(image.Context());
        ASSERT_TRUE(exports);
        EXPECT_TRUE(exports.Notes.CutShort);
        EXPECT_EQ(exports->Functions.size(), 2u);
    }
    {
        // A name whose index points past the address table, and one outside every section.
        TSectionImage image;
        image.Directory(0, 0x1000, 40).Put32(0x1014, 1).Put32(0x1018, 2);
        image.Put32(0x101C, 0x1100).Put32(0x1020, 0x1200).Put32(0x1024, 0x1300);
        image.Put32(0x1100, 0x1800).Put32(0x1200, 0x9000).Put32(0x1204, 0x1400);
        image.Put16(0x1300, 0).Put16(0x1302, 7).PutText(0x1400, "Lost");
        const TRead<TExports> exports = ReadExports(image.Context());
        ASSERT_TRUE(exports);
        EXPECT_EQ(exports->Functions, (std::vector{Export(0, std::nullopt, 0x1800)}));
        EXPECT_EQ(exports.Notes.Malformed.size(), 2u);
    }
    {
        TSectionImage image;
        EXPECT_EQ(ReadExports(image.Context()).Value, std::nullopt);
    }
}

TEST(Exports, NameCutByTheFileEndIsCutShort) {
    // One export named at the last bytes of a file that ends inside its section.
    TSectionImage image;
    image.Directory(0, 0x1000, 40).Put32(0x1000 + 20, 1).Put32(0x1000 + 24, 1);
    image.Put32(0x1000 + 28, 0x1100).Put32(0x1000 + 32, 0x1104).Put32(0x1000 + 36, 0x1108);
    image.Put32(0x1100, 0x1200).Put32(0x1104, 0x1300).PutText(0x1300, "Exported");
    image.Builder().FileSize(TSectionImage::RawOffset + 0x300 + 3);
    const TRead<TExports> exports = ReadExports(image.Context());
    ASSERT_TRUE(exports.has_value());
    ASSERT_EQ(exports->Functions.size(), 1u);
    EXPECT_EQ(exports->Functions[0].Name, "Exp");
    EXPECT_TRUE(exports.Notes.CutShort);
    EXPECT_EQ(
        exports.Notes.Malformed,
        (std::vector<std::string>{"an export name \"Exp\" is cut short by the end of the file"}));
}

TEST(Exports, NamesAndForwardersShareOneByteBudget) {
    // 65,536 forwarders into 512 KB of bytes without a zero: each would be cut at 512 bytes, 32 MB
    // in all. Past the budget the functions are still listed, without their forwarders.
    const worstcase::TShape shape = worstcase::UnterminatedForwarders();
    const std::vector<std::byte> bytes(
        reinterpret_cast<const std::byte*>(shape.Bytes.data()),
        reinterpret_cast<const std::byte*>(shape.Bytes.data() + shape.Bytes.size()));
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    const TImageContext image(file, report);
    const TRead<TExports> exports = ReadExports(image);
    ASSERT_TRUE(exports.has_value());
    EXPECT_EQ(exports->Functions.size(), MaxExportedFunctions);
    std::size_t textBytes = 0;
    std::size_t forwarded = 0;
    for (const TExportedFunction& function : exports->Functions) {
        textBytes += function.Forwarder.value_or("").size();
        forwarded += function.Forwarder.value_or("").empty() ? 0 : 1;
    }
    EXPECT_LE(textBytes, MaxExportTextBytes);
    EXPECT_GT(textBytes, MaxExportTextBytes - MaxExportTextBytes / 256);
    EXPECT_EQ(exports->Functions.back().Forwarder, std::optional<std::string>(""));
    EXPECT_TRUE(exports.Notes.CutShort);
    // One note for each forwarder read, and the budget's (counted: the list is full by then).
    EXPECT_EQ(exports.Notes.Malformed.size() + exports.Notes.Unlisted, forwarded + 1);
}

TEST(Exports, RealLibrariesAgreeWithObjdump) {
    const std::filesystem::path samples = std::filesystem::path(TARSIK_TEST_DATA_DIR) / "samples";
    const auto gcc = ExportsOf(samples / "gcc-x86-64-dll-O2.dll");
    ASSERT_TRUE(gcc);
    EXPECT_EQ(gcc->ModuleName, "gcc-x86-64-dll-O2.dll");
    EXPECT_EQ(gcc->Functions, (std::vector{Export(1, "answer", 0x1370)}));

    const auto go = ExportsOf(samples / "go-amd64-dll.dll");
    ASSERT_TRUE(go);
    EXPECT_EQ(go->ModuleName, "go-amd64-dll.dll");
    ASSERT_EQ(go->Functions.size(), 2u);
    EXPECT_EQ(go->Functions[0].Rva, 0x65FD0u);
    EXPECT_EQ(go->Functions[1].Rva, 0x13D760u);

    EXPECT_EQ(ExportsOf(samples / "gcc-x86-64-console-O2.exe").Value, std::nullopt);
}

TEST(Exports, ForwarderOfTheSharedCorpus) {
    const auto corpus = test::CorpusDir();
    if (!corpus) GTEST_SKIP() << "the shared corpus is not there";
    const auto exports = ExportsOf(*corpus / "dllfw.dll");
    ASSERT_TRUE(exports);
    EXPECT_EQ(exports->OrdinalBase, 0u);
    EXPECT_EQ(exports->Functions, (std::vector{Export(0, "ExitProcess", 0x1060, "msvcrt.printf")}));
}
