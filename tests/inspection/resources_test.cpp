#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "inspection/directories/Resources.h"
#include "inspection/image/ImageContext.h"
#include "inspection/io/ByteReader.h"
#include "tests/support/SectionImage.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WorstCases.h"

using namespace tarsik;
using tarsik::test::TSectionImage;

namespace {

constexpr std::uint32_t Root = 0x1000;  // the resource directory's RVA
constexpr std::uint32_t Sub = 0x80000000;

// A directory at offset `at` from the root with the given (name or id, target) entries, all
// counted as id entries (the reader takes both kinds alike).
void Directory(TSectionImage& image, std::uint32_t at,
               const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
    image.Put16(Root + at + 14, static_cast<std::uint16_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto entry = Root + at + 16 + static_cast<std::uint32_t>(8 * i);
        image.Put32(entry, entries[i].first).Put32(entry + 4, entries[i].second);
    }
}

void Leaf(TSectionImage& image, std::uint32_t at, std::uint32_t rva, std::uint32_t size) {
    image.Put32(Root + at, rva).Put32(Root + at + 4, size).Put32(Root + at + 8, 1252);
}

std::vector<std::uint8_t> Utf16(const std::u16string& text, bool zero = true) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (zero) bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

TResourceId Id(std::uint32_t id) { return {std::nullopt, id}; }
TResourceId Named(const std::string& name) { return {name, 0}; }

// A version block node: wLength, wValueLength, wType, key, padding, value, padding, children.
std::vector<std::uint8_t> Node(const std::u16string& key, const std::vector<std::uint8_t>& value,
                               std::uint16_t valueLength, bool text,
                               const std::vector<std::uint8_t>& children,
                               std::optional<std::uint16_t> claimedLength = std::nullopt) {
    std::vector<std::uint8_t> node(6, 0);
    const auto keyBytes = Utf16(key);
    node.insert(node.end(), keyBytes.begin(), keyBytes.end());
    while (node.size() % 4 != 0) node.push_back(0);
    node.insert(node.end(), value.begin(), value.end());
    while (node.size() % 4 != 0) node.push_back(0);
    node.insert(node.end(), children.begin(), children.end());
    const std::uint16_t length = claimedLength.value_or(static_cast<std::uint16_t>(node.size()));
    node[0] = static_cast<std::uint8_t>(length);
    node[1] = static_cast<std::uint8_t>(length >> 8);
    node[2] = static_cast<std::uint8_t>(valueLength);
    node[3] = static_cast<std::uint8_t>(valueLength >> 8);
    node[4] = text ? 1 : 0;
    return node;
}

std::vector<std::uint8_t> StringNode(const std::u16string& key, const std::u16string& value,
                                     std::optional<std::uint16_t> claimedLength = std::nullopt) {
    return Node(key, Utf16(value), static_cast<std::uint16_t>(value.size() + 1), true, {},
                claimedLength);
}

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<std::uint8_t> FixedInfo() {
    std::vector<std::uint8_t> fixed(52, 0);
    const std::uint32_t fields[] = {0xFEEF04BD, 0x10000,    0x00010002,
                                    0x00030004, 0x00050006, 0x00070008};
    for (std::size_t i = 0; i < std::size(fields); ++i)
        for (std::size_t b = 0; b < 4; ++b)
            fixed[4 * i + b] = static_cast<std::uint8_t>(fields[i] >> (8 * b));
    return fixed;
}

TRead<TVersionInfo> Parse(const std::vector<std::uint8_t>& block) {
    return ParseVersionInfo(std::as_bytes(std::span(block)));
}

std::vector<std::byte> Sample(const char* name) {
    return test::ReadWholeFile(std::filesystem::path(TARSIK_TEST_DATA_DIR) / "samples" / name);
}

}  // namespace

TEST(Resources, TreeAsAFlatListWithNamesAndOffsets) {
    // Types: a named one ("TYPé" and a character past the BMP) and RT_VERSION (16).
    TSectionImage image;
    image.Directory(2, Root, 0x400);
    Directory(image, 0x000, {{Sub | 0x300, Sub | 0x040}, {16, Sub | 0x080}});
    Directory(image, 0x040, {{7, Sub | 0x0C0}});
    Directory(image, 0x080, {{1, Sub | 0x100}});
    Directory(image, 0x0C0, {{1033, 0x200}, {Sub | 0x320, 0x210}});
    Directory(image, 0x100, {{0, 0x220}});
    Leaf(image, 0x200, 0x1800, 0x10);
    Leaf(image, 0x210, 0x1810, 0x2000);  // runs past the section: no file offset
    Leaf(image, 0x220, 0x1900, 0x20);
    image.Put16(Root + 0x300, 5).PutBytes(Root + 0x302, Utf16(u"TY\u00E9\U0001F600", false));
    image.Put16(Root + 0x320, 2).PutBytes(Root + 0x322, Utf16(u"en", false));
    const TRead<TResources> resources = ReadResources(image.Context());
    ASSERT_TRUE(resources.has_value());
    EXPECT_TRUE(resources.Notes.Clean());
    ASSERT_EQ(resources->Entries.size(), 3u);
    const TResourceEntry& first = resources->Entries[0];
    EXPECT_EQ(first.Type, Named("TY\xC3\xA9\xF0\x9F\x98\x80"));
    EXPECT_EQ(first.Name, Id(7));
    EXPECT_EQ(first.Language, Id(1033));
    EXPECT_EQ(first.DataRva, 0x1800u);
    EXPECT_EQ(first.Size, 0x10u);
    EXPECT_EQ(first.CodePage, 1252u);
    EXPECT_EQ(first.FileOffset, std::optional<std::uint64_t>(TSectionImage::RawOffset + 0x800));
    EXPECT_EQ(resources->Entries[1].Language, Named("en"));
    EXPECT_EQ(resources->Entries[1].FileOffset, std::nullopt);
    EXPECT_EQ(resources->Entries[2].Type, Id(ResourceTypeVersion));
}

TEST(Resources, CyclesAndDeepTreesEndAndAreNoted) {
    // The name level points back at the root, the language level at its own directory.
    TSectionImage image;
    image.Directory(2, Root, 0x100);
    Directory(image, 0x00, {{3, Sub | 0x20}});
    Directory(image, 0x20, {{1, Sub | 0x00}, {2, Sub | 0x40}});
    Directory(image, 0x40, {{1033, Sub | 0x40}, {1034, 0x80}});
    Leaf(image, 0x80, 0x1800, 4);
    const TRead<TResources> resources = ReadResources(image.Context());
    ASSERT_TRUE(resources.has_value());
    ASSERT_EQ(resources->Entries.size(), 1u);
    EXPECT_EQ(resources->Entries[0].Language, Id(1034));
    EXPECT_EQ(resources.Notes.Malformed.size(), 2u);
}

TEST(Resources, DirectoriesThatShareEntriesAreWalkedWithinOneBudget) {
    // 4,000 directories inside the root's 131,070 entries, each reading its counts from its
    // neighbours' entries: the root takes the whole budget, the rest read nothing, and each
    // entry read gives one note, of which only the first are made.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "numbered");
        const worstcase::TShape shape = worstcase::OverlappingResourceDirectories(named);
        const std::vector<std::byte> bytes(
            reinterpret_cast<const std::byte*>(shape.Bytes.data()),
            reinterpret_cast<const std::byte*>(shape.Bytes.data() + shape.Bytes.size()));
        const TMemorySource file(bytes);
        const TImageReport report = InspectImage(file);
        const TImageContext image(file, report);
        const TRead<TResources> resources = ReadResources(image);
        ASSERT_TRUE(resources.has_value());
        EXPECT_TRUE(resources->Entries.empty());
        EXPECT_TRUE(resources.Notes.CutShort);
        ASSERT_EQ(resources.Notes.Malformed.size(), TParseNotes::MaxMessages);
        EXPECT_EQ(resources.Notes.Malformed[0],
                  "more than 65536 resource directory entries; the rest are left out");
        EXPECT_EQ(resources.Notes.Malformed[1],
                  "a resource directory is reached twice; it is read once");
        EXPECT_EQ(resources.Notes.Malformed.size() + resources.Notes.Unlisted,
                  1 + MaxResourceDirectoryEntries - 4000);
    }
}

TEST(Resources, VersionInformation) {
    const auto strings = Node(u"040904B0", {}, 0, true,
                              Concat({StringNode(u"CompanyName", u"Tarsik \u00C5B"),
                                      StringNode(u"ProductVersion", u"1.0")}));
    const auto block = Node(u"VS_VERSION_INFO", FixedInfo(), 52, false,
                            Concat({Node(u"StringFileInfo", {}, 0, true, strings),
                                    Node(u"VarFileInfo", {}, 0, true, {})}));
    const auto info = Parse(block);
    EXPECT_TRUE(info.Notes.Clean());
    EXPECT_EQ(info->FileVersion, (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(info->ProductVersion, (std::array<std::uint16_t, 4>{5, 6, 7, 8}));
    EXPECT_EQ(info->Strings, (std::vector<TVersionString>{{"040904B0", "CompanyName",
                                                          "Tarsik \xC3\x85"
                                                          "B"},
                                                         {"040904B0", "ProductVersion", "1.0"}}));

    // Through the resource tree too.
    TSectionImage image;
    image.Directory(2, Root, 0x100);
    Directory(image, 0x00, {{16, Sub | 0x20}});
    Directory(image, 0x20, {{1, Sub | 0x40}});
    Directory(image, 0x40, {{1033, 0x60}});
    Leaf(image, 0x60, 0x1800, static_cast<std::uint32_t>(block.size()));
    image.PutBytes(0x1800, block);
    const TImageContext& context = image.Context();
    const auto read = ReadVersionInfo(context, ReadResources(context).ValueOrEmpty());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Strings, info->Strings);
}

TEST(Resources, VersionBlocksWhoseLengthsLie) {
    {
        // A string claims 0xFFFF bytes: it is clipped to its table, and the read stays inside.
        const auto strings =
            Node(u"040904B0", {}, 0, true, StringNode(u"FileDescription", u"lie", 0xFFFF));
        const auto block =
            Node(u"VS_VERSION_INFO", {}, 0, false, Node(u"StringFileInfo", {}, 0, true, strings));
        const auto info = Parse(block);
        EXPECT_EQ(info->Strings,
                  (std::vector<TVersionString>{{"040904B0", "FileDescription", "lie"}}));
        EXPECT_FALSE(info.Notes.Malformed.empty());
        EXPECT_EQ(info->FileVersion, std::nullopt);
    }
    {
        // A zero length would never advance: the walk stops there.
        const auto strings = Node(u"040904B0", {}, 0, true,
                                  Concat({StringNode(u"A", u"1"), StringNode(u"B", u"2", 0)}));
        const auto block =
            Node(u"VS_VERSION_INFO", {}, 0, false, Node(u"StringFileInfo", {}, 0, true, strings));
        const auto info = Parse(block);
        EXPECT_EQ(info->Strings, (std::vector<TVersionString>{{"040904B0", "A", "1"}}));
        EXPECT_FALSE(info.Notes.Malformed.empty());
    }
    {
        // A value with no terminating zero ends at its block; a fixed block with a wrong
        // signature gives no versions. Cut short at every length, nothing is read past the end.
        auto fixed = FixedInfo();
        fixed[0] = 0;
        const auto block = Node(
            u"VS_VERSION_INFO", fixed, 52, false,
            Node(u"StringFileInfo", {}, 0, true,
                 Node(u"040904B0", {}, 0, true, Node(u"Key", Utf16(u"open", false), 4, true, {}))));
        const auto info = Parse(block);
        EXPECT_EQ(info->FileVersion, std::nullopt);
        EXPECT_EQ(info->Strings, (std::vector<TVersionString>{{"040904B0", "Key", "open"}}));
        for (std::size_t size = 0; size < block.size(); ++size) {
            const std::vector<std::uint8_t> cut(block.begin(),
                                                block.begin() + static_cast<std::ptrdiff_t>(size));
            Parse(cut);  // the sanitizer build watches the reads
        }
    }
}

TEST(Resources, RealInstallersManifestAndIcon) {
    // objdump -p lists RT_ICON 1, RT_DIALOG 105, 106, 111, RT_GROUP_ICON 103, RT_MANIFEST 1.
    const std::vector<std::byte> bytes = Sample("nsis-x86-unicode-zlib.exe");
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    const TImageContext image(file, report);
    const TRead<TResources> resources = ReadResources(image);
    ASSERT_TRUE(resources.has_value());
    EXPECT_TRUE(resources.Notes.Clean());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> types;
    for (const TResourceEntry& entry : resources->Entries) {
        EXPECT_EQ(entry.Language, Id(1033));
        types.emplace_back(entry.Type.Id, entry.Name.Id);
    }
    EXPECT_EQ(types, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                         {3, 1}, {5, 105}, {5, 106}, {5, 111}, {14, 103}, {24, 1}}));
    EXPECT_EQ(resources->Entries[0].DataRva, 0x54190u);
    EXPECT_EQ(resources->Entries[0].Size, 0x2E8u);

    const auto manifest = ReadManifest(image, *resources);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->Text.size(), 0x348u);
    EXPECT_NE(manifest->Text.find("name=\"Nullsoft.NSIS.exehead\""), std::string::npos);
    EXPECT_FALSE(ReadVersionInfo(image, *resources));

    // One image: ICONDIR, one ICONDIRENTRY pointing past itself, then the RT_ICON data.
    const auto icon = MainIconFile(image, *resources);
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->size(), 6u + 16u + 0x2E8u);
    const ByteReader ico(*icon);
    EXPECT_EQ(ico.U16(0), 0u);
    EXPECT_EQ(ico.U16(2), 1u);
    EXPECT_EQ(ico.U16(4), 1u);
    EXPECT_EQ(ico.U32(6 + 8), 0x2E8u);
    EXPECT_EQ(ico.U32(6 + 12), 22u);
    const auto data = resources->Entries[0].FileOffset;
    ASSERT_TRUE(data);
    EXPECT_TRUE(std::equal(icon->begin() + 22, icon->end(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(*data)));
}

TEST(Resources, SharedCorpusTricks) {
    const auto corpus = test::CorpusDir();
    if (!corpus) GTEST_SKIP() << "the shared corpus is not there";
    auto read = [&](const char* name, auto&& check) {
        SCOPED_TRACE(name);
        const std::vector<std::byte> bytes = test::ReadWholeFile(*corpus / name);
        const TMemorySource file(bytes);
        const TImageReport report = InspectImage(file);
        const TImageContext image(file, report);
        check(image, ReadResources(image));
    };
    read("resourceloop.exe", [](const TImageContext&, const TRead<TResources>& resources) {
        EXPECT_EQ(resources->Entries.size(), 1u);
        EXPECT_FALSE(resources.Notes.Malformed.empty());
    });
    read("namedresource.exe", [](const TImageContext&, const TRead<TResources>& resources) {
        ASSERT_EQ(resources->Entries.size(), 1u);
        EXPECT_EQ(resources->Entries[0].Type, Named("TYPE"));
        EXPECT_EQ(resources->Entries[0].Name, Named("RES"));
    });
    read("version_std.exe", [](const TImageContext& image, const TRead<TResources>& resources) {
        const auto info = ReadVersionInfo(image, *resources);
        ASSERT_TRUE(info);
        ASSERT_GE(info->Strings.size(), 3u);
        EXPECT_EQ(info->Strings[0].Key, "FileDescription");
        EXPECT_EQ(info->Strings[0].Value, "a PE with \"standard\" version info");
        EXPECT_EQ(info->Strings[2].Value, "corkami.com");
    });
    read("resource_icon.exe", [](const TImageContext& image, const TRead<TResources>& resources) {
        EXPECT_TRUE(MainIconFile(image, *resources).has_value());
    });
}
