#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "inspection/image/AddressMap.h"
#include "inspection/image/DataDirectories.h"
#include "inspection/image/ImageContext.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/CheckedReader.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/TestFiles.h"

using namespace tarsik;
using tarsik::test::TPeBuilder;

namespace {

// SectionAlignment 0x1000, FileAlignment 0x200, SizeOfHeaders 0x3F8 (0x400 once aligned).
//   .text  VA 0x1000, VirtualSize 0x1800, raw 0x1800 at 0x400: extent 0x2000, all raw but the tail
//   .data  VA 0x3000, VirtualSize 0, raw 0x100 at 0x1C01: the pointer rounds down to 0x1C00, the
//          raw size up to 0x200, the extent to 0x1000
//   .bss   VA 0x5000, VirtualSize 0x800, no raw data
//   .dup   VA 0x1000 again: the first section in the table keeps the address
TPeBuilder Image(bool pe32Plus) {
    TPeBuilder builder;
    if (pe32Plus) builder.Pe32Plus();
    builder.Field32(56, 0x1000).Field32(60, 0x200).Field32(84, 0x3F8).Field32(80, 0x6000);
    builder.Section(".text", 0x1000, 0x1800, 0x400, 0x1800)
        .Section(".data", 0x3000, 0, 0x1C01, 0x100)
        .Section(".bss", 0x5000, 0x800, 0, 0)
        .Section(".dup", 0x1000, 0x100, 0x1E00, 0x200);
    return builder;
}

struct TMapFixture {
    std::vector<std::byte> bytes;
    TImageReport report;
    TAddressMap map;

    explicit TMapFixture(const TPeBuilder& builder)
        : bytes(builder.Build()),
          report(InspectImage(TMemorySource(bytes))),
          map(THeaderFields(report.Headers), report.Sections, bytes.size()) {}
};

}  // namespace

TEST(AddressMap, BoundaryPairsInBothLayouts) {
    struct TCase {
        std::uint32_t rva;
        TRvaPlace place;
        std::uint64_t offset;
        std::uint64_t contiguous;
        std::optional<std::size_t> section;
    };
    constexpr auto H = TRvaPlace::Headers, S = TRvaPlace::Section, Z = TRvaPlace::ZeroFilled,
                   N = TRvaPlace::NoSection;
    const std::vector<TCase> cases{
        {0x0, H, 0x0, 0x400, std::nullopt},
        {0x3FF, H, 0x3FF, 1, std::nullopt},  // SizeOfHeaders 0x3F8 rounded up to 0x400
        {0x400, N, 0, 0, std::nullopt},      // between the headers and the first section
        {0xFFF, N, 0, 0, std::nullopt},
        {0x1000, S, 0x400, 0x1800, 0},
        {0x27FF, S, 0x1BFF, 1, 0},  // the last byte of raw data
        {0x2800, Z, 0, 0, 0},       // one past it: zero-filled, not absent
        {0x2FFF, Z, 0, 0, 0},       // the last byte of the aligned extent
        {0x3000, S, 0x1C00, 0x200, 1},
        {0x31FF, S, 0x1DFF, 1, 1},
        {0x3200, Z, 0, 0, 1},
        {0x3FFF, Z, 0, 0, 1},
        {0x4000, N, 0, 0, std::nullopt},  // the gap after .data's extent
        {0x5000, Z, 0, 0, 2},
        {0x5FFF, Z, 0, 0, 2},  // VirtualSize 0x800 rounded up to the section alignment
        {0x6000, N, 0, 0, std::nullopt},
        {0xFFFFFFFF, N, 0, 0, std::nullopt},
    };
    for (const bool pe32Plus : {false, true}) {
        // The file ends where .data's raw data ends.
        const TMapFixture f(Image(pe32Plus).FileSize(0x1E00));
        ASSERT_EQ(f.report.Sections.size(), 4u);
        for (const TCase& c : cases) {
            SCOPED_TRACE((pe32Plus ? "PE32+ rva " : "PE32 rva ") + std::to_string(c.rva));
            const TMappedRva mapped = f.map.Map(c.rva);
            EXPECT_EQ(mapped.Place, c.place);
            EXPECT_EQ(mapped.Section, c.section);
            if (c.place == H || c.place == S) {
                EXPECT_EQ(mapped.FileOffset, c.offset);
                EXPECT_EQ(mapped.Contiguous, c.contiguous);
                EXPECT_EQ(f.map.MapRange(c.rva, static_cast<std::uint32_t>(c.contiguous)),
                          c.offset);
                EXPECT_EQ(f.map.MapRange(c.rva, static_cast<std::uint32_t>(c.contiguous + 1)),
                          std::nullopt);
            } else {
                EXPECT_EQ(f.map.MapRange(c.rva, 0), std::nullopt);
            }
        }
    }
}

TEST(AddressMap, RawDataPastTheFileEndIsNotInTheFile) {
    const TMapFixture f(Image(false).FileSize(0x1D00));
    EXPECT_EQ(f.map.Map(0x3000).Contiguous, 0x100u);
    EXPECT_TRUE(f.map.Map(0x3000).CutByFileEnd);  // the raw data goes on past the file's end
    EXPECT_FALSE(f.map.Map(0x1000).CutByFileEnd);
    EXPECT_FALSE(TMapFixture(Image(false).FileSize(0x1E00)).map.Map(0x3000).CutByFileEnd);
    EXPECT_EQ(f.map.MapRange(0x3000, 0x100), 0x1C00u);
    EXPECT_EQ(f.map.MapRange(0x3000, 0x101), std::nullopt);
    EXPECT_EQ(f.map.Map(0x3100).Place, TRvaPlace::Section);
    EXPECT_EQ(f.map.Map(0x3100).Contiguous, 0u);
    EXPECT_EQ(f.map.MapRange(0x3100, 0), 0x1D00u);  // an empty run may end at the end
    EXPECT_EQ(f.map.MapRange(0x3100, 1), std::nullopt);
    EXPECT_EQ(f.map.MapRange(0x3101, 0), std::nullopt);  // an empty run past the end is nowhere
}

TEST(AddressMap, RawSizeIsTheSmallerOfTheAlignedSizes) {
    // Raw data larger than the section's aligned virtual size: the loader reads only the latter.
    TPeBuilder builder;
    builder.Field32(56, 0x1000).Field32(60, 0x200).Field32(84, 0x200).Field32(80, 0x3000);
    builder.Section(".big", 0x1000, 0x10, 0x200, 0x1400).FileSize(0x1600);
    const TMapFixture f(builder);
    EXPECT_EQ(f.map.Map(0x1FFF).Place, TRvaPlace::Section);
    EXPECT_EQ(f.map.Map(0x1FFF).FileOffset, 0x11FFu);
    EXPECT_EQ(f.map.Map(0x2000).Place, TRvaPlace::NoSection);
    // A raw size short of its file alignment still reads the whole aligned run.
    TPeBuilder shortRaw;
    shortRaw.Field32(56, 0x1000).Field32(60, 0x200).Field32(84, 0x200).Field32(80, 0x2000);
    shortRaw.Section(".s", 0x1000, 0x1000, 0x200, 0x1).FileSize(0x400);
    const TMapFixture g(shortRaw);
    EXPECT_EQ(g.map.MapRange(0x1000, 0x200), 0x200u);
    EXPECT_EQ(g.map.Map(0x1200).Place, TRvaPlace::ZeroFilled);
}

TEST(AddressMap, LowAlignmentMapsTheFileAsItIs) {
    TPeBuilder builder;
    builder.Field32(56, 0x200).Field32(60, 0x200).Field32(84, 0x200).Field32(80, 0x800);
    // The raw pointer disagrees on purpose: with low alignment the RVA is the offset.
    builder.Section(".all", 0x200, 0x400, 0x0, 0x400).FileSize(0x700);
    const TMapFixture f(builder);
    ASSERT_TRUE(f.map.LowAlignment());
    EXPECT_EQ(f.map.Map(0x1FF).Place, TRvaPlace::Headers);
    const TMappedRva inside = f.map.Map(0x300);
    EXPECT_EQ(inside.Place, TRvaPlace::Section);
    EXPECT_EQ(inside.FileOffset, 0x300u);
    EXPECT_EQ(inside.Contiguous, 0x400u);  // to the end of the file, before SizeOfImage
    EXPECT_EQ(f.map.Map(0x600).Place, TRvaPlace::NoSection);
    EXPECT_EQ(f.map.Map(0x800).Place, TRvaPlace::NoSection);
}

TEST(AddressMap, FindsTheFirstImportedLibraryOfRealPrograms) {
    // What the import parsers will do first: directory, descriptor, then the name it points to.
    for (const char* name : {"mingw-x86-64-console.exe", "mingw-x86-gui.exe"}) {
        SCOPED_TRACE(name);
        const std::vector<std::byte> bytes =
            test::ReadWholeFile(std::filesystem::path(TARSIK_TEST_DATA_DIR) / name);
        const TMemorySource file(bytes);
        const TImageReport report = InspectImage(file);
        const TAddressMap map(THeaderFields(report.Headers), report.Sections, bytes.size());
        const TDataDirectories directories = TImageContext(file, report).Directories();
        ASSERT_TRUE(directories[TDirectory::Import].has_value());
        const TDirectoryEntry imports = *directories[TDirectory::Import];
        const std::optional<std::uint64_t> table =
            map.MapRange(imports.VirtualAddress, imports.Size);
        ASSERT_TRUE(table.has_value());
        const TCheckedReader reader(file);
        const std::optional<std::uint32_t> nameRva = reader.U32(*table + 12);
        ASSERT_TRUE(nameRva.has_value());
        const TMappedRva mapped = map.Map(*nameRva);
        ASSERT_EQ(mapped.Place, TRvaPlace::Section);
        EXPECT_EQ(reader.AsciiZ(mapped.FileOffset, 256),
                  (TBoundedString{"KERNEL32.dll", TStringEnd::Terminated}));
    }
}

TEST(AddressMap, RunsAreLinearUnlessSectionsOverlapOrAlignmentIsLow) {
    TPeBuilder disjoint;
    disjoint.Field32(56, 0x1000).Field32(60, 0x200).Field32(84, 0x3F8).Field32(80, 0x6000);
    disjoint.Section(".text", 0x1000, 0x1800, 0x400, 0x1800)
        .Section(".data", 0x3000, 0, 0x1C01, 0x100)
        .Section(".bss", 0x5000, 0x800, 0, 0);
    const TMapFixture f(disjoint);
    ASSERT_TRUE(f.map.RunsAreLinear());
    // What the promise means: a step into a run lands that far into its bytes.
    for (std::uint32_t rva = 0; rva < 0x6000; rva += 0x40) {
        const TMappedRva start = f.map.Map(rva);
        if (start.Contiguous == 0) continue;
        for (const std::uint64_t step : {std::uint64_t{1}, start.Contiguous - 1}) {
            const TMappedRva later = f.map.Map(static_cast<std::uint32_t>(rva + step));
            EXPECT_EQ(later.Place, start.Place) << std::hex << rva << '+' << step;
            EXPECT_EQ(later.FileOffset, start.FileOffset + step) << std::hex << rva << '+' << step;
            EXPECT_EQ(later.Contiguous, start.Contiguous - step) << std::hex << rva << '+' << step;
        }
    }
    EXPECT_FALSE(TMapFixture(Image(false)).map.RunsAreLinear());  // .dup overlaps .text
    TPeBuilder low;
    low.Field32(56, 0x200).Field32(60, 0x200).Field32(84, 0x200).Field32(80, 0x800);
    low.Section(".all", 0x200, 0x400, 0x0, 0x400).FileSize(0x700);
    EXPECT_FALSE(TMapFixture(low).map.RunsAreLinear());
}

TEST(AddressMap, TheFirstSectionInTableOrderHoldsAnOverlappedAddress) {
    // Sections that nest, share a start, end inside one another, and come before their
    // neighbours in the table though they lie after them; one is empty and covers nothing.
    struct TRow {
        std::uint32_t va, size;
    };
    const std::vector<TRow> rows{{0x5000, 0x2000}, {0x2000, 0x8000}, {0x2000, 0x1000},
                                 {0x6000, 0x4000}, {0x9000, 0},      {0xB000, 0x1000},
                                 {0x3000, 0x1000}, {0x1000, 0x2000}, {0xA000, 0x3000}};
    TPeBuilder builder;
    builder.Field32(56, 0x1000).Field32(60, 0x200).Field32(84, 0x200).Field32(80, 0xE000);
    for (const TRow& row : rows) builder.Section(".s", row.va, row.size, 0x200, row.size);
    const TMapFixture f(builder.FileSize(0x400));
    ASSERT_EQ(f.report.Sections.size(), rows.size());
    for (std::uint32_t rva = 0x200; rva < 0xF000; rva += 0x800) {
        std::optional<std::size_t> first;
        for (std::size_t i = 0; i < rows.size() && !first; ++i)
            if (rva >= rows[i].va && rva - rows[i].va < rows[i].size) first = i;
        EXPECT_EQ(f.map.Map(rva).Section, first) << std::hex << rva;
    }
}
