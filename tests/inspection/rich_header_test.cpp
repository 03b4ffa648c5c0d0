#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "inspection/image/ImageReport.h"
#include "inspection/image/RichHeader.h"
#include "inspection/image/RichProducts.h"
#include "inspection/io/ByteReader.h"
#include "tests/support/TestFiles.h"

namespace tarsik {
namespace {

constexpr std::uint32_t Start = 0x80;  // where linkers put "DanS": right after the DOS program

// The Rich header as the gathering reads it: at the e_lfanew the inspection found.
std::optional<TRichHeader> ReadRich(const std::vector<std::byte>& bytes) {
    const TMemorySource file(bytes);
    return ReadRichHeader(file, InspectImage(file).ELfanew);
}

void PutU32(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] =
            std::byte{static_cast<std::uint8_t>(value >> (8 * i))};
}

// The documented checksum, written out here on its own so that the fixtures do not take it from
// the code under test.
std::uint32_t ExpectedChecksum(const std::vector<std::byte>& bytes,
                               const std::vector<TRichEntry>& entries) {
    std::uint32_t sum = Start;
    for (std::uint32_t i = 0; i < Start; ++i)
        if (i < 0x3C || i >= 0x40)
            sum += std::rotl(std::to_integer<std::uint32_t>(bytes[i]), int(i % 32));
    for (const TRichEntry& e : entries)
        sum += std::rotl((std::uint32_t{e.ProductId} << 16) | e.Build, int(e.Count % 32));
    return sum;
}

struct TFixture {
    std::vector<std::byte> Bytes;  // the file's first bytes, up to e_lfanew
    std::uint32_t Checksum = 0;
};

// A DOS header and program, then a Rich header at 0x80 with these entries and key (the right
// checksum when none is given), then the PE header's place.
TFixture StubWith(const std::vector<TRichEntry>& entries, std::optional<std::uint32_t> key = {}) {
    const std::uint32_t rich = Start + 16 + 8 * static_cast<std::uint32_t>(entries.size());
    std::vector<std::byte> bytes(rich + 8);
    for (std::size_t i = 0; i < Start; ++i)
        bytes[i] = std::byte{static_cast<std::uint8_t>(i * 7 + 1)};
    bytes[0] = std::byte{'M'};
    bytes[1] = std::byte{'Z'};
    PutU32(bytes, 0x3C, static_cast<std::uint32_t>(bytes.size()));
    const std::uint32_t checksum = ExpectedChecksum(bytes, entries);
    const std::uint32_t k = key.value_or(checksum);
    PutU32(bytes, Start, 0x536E6144 ^ k);
    for (std::uint32_t i = 1; i < 4; ++i) PutU32(bytes, Start + 4 * i, k);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TRichEntry& e = entries[i];
        PutU32(bytes, Start + 16 + 8 * i, ((std::uint32_t{e.ProductId} << 16) | e.Build) ^ k);
        PutU32(bytes, Start + 20 + 8 * i, e.Count ^ k);
    }
    std::memcpy(&bytes[rich], "Rich", 4);
    PutU32(bytes, rich + 4, k);
    return {bytes, checksum};
}

const std::vector<TRichEntry> Entries{{0x0104, 30133, 12}, {0x0105, 30133, 40}, {0x0102, 30133, 1}};

TEST(RichHeader, DecodesEveryEntryAndChecksTheChecksum) {
    const TFixture valid = StubWith(Entries);
    const TFixture wrong = StubWith(Entries, valid.Checksum + 1);
    const TFixture zeroKey = StubWith(Entries, 0);
    for (const TFixture* f : {&valid, &wrong, &zeroKey}) {
        const std::optional<TRichHeader> header = ReadRichHeader(f->Bytes);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->Shape, TRichShape::Whole);
        EXPECT_FALSE(header->CutShort() || header->Malformed());
        EXPECT_EQ(header->StartOffset, Start);
        EXPECT_EQ(header->RichOffset, Start + 16 + 8 * 3);
        EXPECT_EQ(header->Entries, Entries);
        EXPECT_EQ(header->Checksum, valid.Checksum);
        EXPECT_EQ(header->ChecksumMatches, f == &valid);
        EXPECT_EQ(header->Key, ByteReader(f->Bytes).U32(header->RichOffset + 4));
        // The decoded bytes: "DanS", zero padding, then the plain comp.ids and counts.
        ASSERT_EQ(header->Decoded.size(), 16u + 8 * 3);
        const ByteReader decoded(header->Decoded);
        EXPECT_EQ(decoded.U32(0), 0x536E6144u);
        EXPECT_EQ(decoded.U32(4) | decoded.U32(8) | decoded.U32(12), 0u);
        EXPECT_EQ(decoded.U32(16), (0x0104u << 16) | 30133);
        EXPECT_EQ(decoded.U32(36), 1u);
    }
}

TEST(RichHeader, AHeaderCutShortOrMalformedSaysSo) {
    // "Rich" the last dword before the PE header: no key.
    TFixture noKey = StubWith(Entries);
    noKey.Bytes.resize(noKey.Bytes.size() - 4);
    // "DanS" spoiled.
    TFixture noStart = StubWith(Entries);
    noStart.Bytes[Start] ^= std::byte{0xFF};
    // A dword too many between the entries and "Rich".
    TFixture halfEntry = StubWith({{1, 2, 3}, {4, 5, 6}});
    halfEntry.Bytes.erase(halfEntry.Bytes.begin() + Start + 16 + 8 + 4,
                          halfEntry.Bytes.begin() + Start + 16 + 8 + 8);

    const struct {
        const char* what;
        const std::vector<std::byte>& bytes;
        TRichShape shape;
        std::size_t entries;
        std::size_t decoded;
    } cases[] = {
        {"no key", noKey.Bytes, TRichShape::NoKey, 0, 0},
        {"no DanS", noStart.Bytes, TRichShape::NoStart, 0, 0},
        {"half an entry", halfEntry.Bytes, TRichShape::HalfEntry, 1, 16 + 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<TRichHeader> header = ReadRichHeader(c.bytes);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->Shape, c.shape);
        EXPECT_EQ(header->CutShort(), c.shape == TRichShape::NoKey);
        EXPECT_EQ(header->Malformed(), c.shape != TRichShape::NoKey);
        EXPECT_EQ(header->Entries.size(), c.entries);
        EXPECT_EQ(header->Decoded.size(), c.decoded);
        EXPECT_FALSE(header->ChecksumMatches);
    }
}

TEST(RichHeader, OnlyTheStubOfAnMzFileIsSearched) {
    const TFixture valid = StubWith(Entries);
    std::vector<std::byte> file = valid.Bytes;
    file.resize(file.size() + 64);
    EXPECT_TRUE(ReadRich(file));

    std::vector<std::byte> notMz = file;
    notMz[0] = std::byte{'X'};
    EXPECT_FALSE(ReadRich(notMz));

    // e_lfanew before the header: the PE header would stand where "Rich" is looked for.
    std::vector<std::byte> early = file;
    PutU32(early, 0x3C, Start);
    EXPECT_FALSE(ReadRich(early));

    // "Rich" in the DOS header itself, or no "Rich" at all.
    std::vector<std::byte> none(0x100);
    std::memcpy(&none[0x20], "Rich", 4);
    EXPECT_FALSE(ReadRichHeader(none));
    EXPECT_FALSE(ReadRichHeader(std::span<const std::byte>()));
}

TEST(RichHeader, RealFilesFromTheCorpus) {
    const auto corpus = test::CorpusDir();
    if (!corpus) GTEST_SKIP() << "no shared corpus";
    // Linked by a real linker: its key is the checksum.
    const auto compiled = test::ReadWholeFile(*corpus / "compiled.exe");
    const std::optional<TRichHeader> header = ReadRich(compiled);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Key, 0x92033D19u);
    EXPECT_TRUE(header->ChecksumMatches);
    EXPECT_EQ(header->Entries, (std::vector<TRichEntry>{{0x13, 8078, 7}, {0x12, 8444, 1}}));
    // The same header moved behind a longer DOS program no longer fits its checksum.
    const auto moved = test::ReadWholeFile(*corpus / "exe2pe.exe");
    const std::optional<TRichHeader> copy = ReadRich(moved);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->StartOffset, 0x140u);
    EXPECT_EQ(copy->Entries, header->Entries);
    EXPECT_FALSE(copy->ChecksumMatches);
}

TEST(RichProducts, NamesTheToolAndTheRelease) {
    const struct {
        std::uint16_t id;
        std::uint16_t build;
        TRichTool tool;
        std::string_view toolset;
        std::optional<std::string_view> release;
    } cases[] = {
        {0x0104, 30133, TRichTool::CCompiler, "MSVC 14.x", "Visual Studio 2019 16.11"},
        {0x0105, 27023, TRichTool::CppCompiler, "MSVC 14.x", "Visual Studio 2017 15.9"},
        {0x0102, 24215, TRichTool::Linker, "MSVC 14.x", "Visual Studio 2015 Update 3"},
        {0x0103, 33519, TRichTool::Assembler, "MSVC 14.x", "Visual Studio 2022 17.9"},
        {0x00FF, 30705, TRichTool::ResourceConverter, "MSVC 14.x", "Visual Studio 2022 17.0"},
        {0x0101, 40000, TRichTool::ImportLibrary, "MSVC 14.x", "Visual Studio 2022 17.14 or later"},
        {0x0100, 22000, TRichTool::Exports, "MSVC 14.x", std::nullopt},
        {0x010A, 30133, TRichTool::MsilCompiler, "MSVC 14.x", "Visual Studio 2019 16.11"},
        {0x010E, 30133, TRichTool::CppCompiler, "MSVC 14.x", "Visual Studio 2019 16.11"},
        {0x00DE, 21005, TRichTool::Linker, "MSVC 12.0", "Visual Studio 2013"},
        {0x00CC, 50727, TRichTool::Linker, "MSVC 11.0", "Visual Studio 2012"},
        {0x00AB, 40219, TRichTool::CppCompiler, "MSVC 10.0", "Visual Studio 2010"},
        {0x00B0, 40219, TRichTool::MsilCompiler, "MSVC 10.0", "Visual Studio 2010"},
        {0x009F, 30319, TRichTool::CCompiler, "MSVC 10.0", "Visual Studio 2010"},
        {0x0084, 30729, TRichTool::CppCompiler, "MSVC 9.0", "Visual Studio 2008"},
        {0x0093, 30729, TRichTool::ImportLibrary, "MSVC 9.0", "Visual Studio 2008"},
        {0x0078, 50727, TRichTool::Linker, "MSVC 8.0", "Visual Studio 2005"},
        {0x005A, 3077, TRichTool::Linker, "MSVC 7.1", "Visual Studio .NET 2003"},
        {0x0060, 3077, TRichTool::CppCompiler, "MSVC 7.1", "Visual Studio .NET 2003"},
        {0x001C, 9466, TRichTool::CCompiler, "MSVC 7.0", "Visual Studio .NET 2002"},
        {0x000B, 8168, TRichTool::CppCompiler, "MSVC 6.0", "Visual Studio 6.0"},
        {0x0013, 8078, TRichTool::Linker, "MSVC 5.0", "Visual Studio 97"},
        {0x0001, 0, TRichTool::Imports, "", std::nullopt},
        {0x0000, 0, TRichTool::Unknown, "", std::nullopt},
        {0x010F, 30133, TRichTool::Unknown, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const TRichProduct product = RichProductOf(c.id, c.build);
        EXPECT_EQ(product.Tool, c.tool) << RichToolText(product.Tool);
        EXPECT_EQ(product.Toolset, c.toolset);
        EXPECT_EQ(product.Release, c.release);
    }
    EXPECT_EQ(RichToolText(TRichTool::CppCompiler), "C++ compiler");
}

}  // namespace
}  // namespace tarsik
