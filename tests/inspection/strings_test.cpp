// The strings scanner: runs of each encoding, their places and kinds, the cap and the blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "inspection/image/FileRegions.h"
#include "inspection/strings/Strings.h"
#include "tests/support/PeBuilder.h"

using namespace tarsik;

namespace {

std::vector<std::byte> Bytes(std::string_view text) {
    std::vector<std::byte> bytes;
    for (const char c : text) bytes.push_back(static_cast<std::byte>(c));
    return bytes;
}

std::vector<std::byte> Utf16(std::string_view text) {
    std::vector<std::byte> bytes;
    for (const char c : text) {
        bytes.push_back(static_cast<std::byte>(c));
        bytes.push_back(std::byte{0});
    }
    return bytes;
}

// Everything the scanner finds in bytes handed over in blocks of blockSize.
std::vector<TFoundString> Scan(const std::vector<std::byte>& bytes, TStringOptions options = {},
                               std::size_t blockSize = 4096) {
    std::vector<TFoundString> found;
    TStringScanner scanner(options, [&](TFoundString&& s) {
        found.push_back(std::move(s));
        return true;
    });
    for (std::size_t at = 0; at < bytes.size(); at += blockSize)
        scanner.Add(std::span(bytes).subspan(at, std::min(blockSize, bytes.size() - at)));
    scanner.Finish();
    return found;
}

TEST(StringKinds, EachKindFromItsText) {
    const struct {
        std::string_view Text;
        TStringKind Kind;
    } cases[] = {
        {"http://example.com/a", TStringKind::Url},
        {"see https://x.org", TStringKind::Url},
        {"://nothing", TStringKind::Text},
        {"10.0.0.1", TStringKind::IpAddress},
        {"host 192.168.100.254:80", TStringKind::IpAddress},
        {"1.2.3.256", TStringKind::Text},
        {"1.2.3.4.5", TStringKind::Text},
        {"version 1.2.3", TStringKind::Text},
        {"admin@example.com", TStringKind::Email},
        {"a@b", TStringKind::Text},
        {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", TStringKind::Guid},
        {"6B29FC40-CA47-1067-B31D-00DD010662D", TStringKind::Text},
        {"HKEY_LOCAL_MACHINE\\Software\\Tarsik", TStringKind::RegistryKey},
        {"Software\\Microsoft\\Windows\\CurrentVersion\\Run", TStringKind::RegistryKey},
        {"C:\\Windows\\System32\\cmd.exe", TStringKind::FilePath},
        {"\\\\server\\share\\x", TStringKind::FilePath},
        {"%TEMP%\\payload", TStringKind::FilePath},
        {"KERNEL32.dll", TStringKind::FilePath},
        {"readme...exe", TStringKind::Text},
        {"VirtualAlloc", TStringKind::ApiName},
        {"CreateFileW", TStringKind::ApiName},
        {"RegOpenKeyExA", TStringKind::ApiName},
        {"VirtualAllocator", TStringKind::Text},
        {"Hello, world", TStringKind::Text},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyString(c.Text), c.Kind) << c.Text;
}

TEST(StringScanner, FindsRunsOfBothEncodingsAtTheirOffsets) {
    std::vector<std::byte> bytes = Bytes(
        "\x01\x02hello world\x01"
        "abcd\x00");
    const std::size_t wideAt = bytes.size() + 1;  // an odd offset
    bytes.push_back(std::byte{0xFF});
    const auto wide = Utf16("Wide text");
    bytes.insert(bytes.end(), wide.begin(), wide.end());
    bytes.push_back(std::byte{0x01});
    const auto found = Scan(bytes, {}, 3);  // blocks that cut every run
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].Text, "hello world");
    EXPECT_EQ(found[0].Offset, 2u);
    EXPECT_EQ(found[0].Encoding, TStringEncoding::Ascii);
    EXPECT_EQ(found[1].Text, "Wide text");
    EXPECT_EQ(found[1].Offset, wideAt);
    EXPECT_EQ(found[1].Encoding, TStringEncoding::Utf16Le);
    EXPECT_EQ(found[1].Length, 9u);
}

TEST(StringScanner, WideRunsAfterZeroPaddingOfAnyLength) {
    // Padding is passed over a word of 64 bytes at a time: a run just after it, at either parity
    // and wherever the blocks cut, is still found whole.
    for (const std::size_t padding : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 40u})
        for (const std::size_t blockSize : {1u, 3u, 8u, 4096u}) {
            std::vector<std::byte> bytes = Bytes("\x01");
            bytes.insert(bytes.end(), padding, std::byte{0});
            const std::size_t wideAt = bytes.size();
            const auto wide = Utf16("Padded text");
            bytes.insert(bytes.end(), wide.begin(), wide.end());
            bytes.insert(bytes.end(), padding, std::byte{0});
            const auto found = Scan(bytes, {}, blockSize);
            ASSERT_EQ(found.size(), 1u) << padding << " " << blockSize;
            EXPECT_EQ(found[0].Text, "Padded text");
            EXPECT_EQ(found[0].Offset, wideAt) << padding << " " << blockSize;
        }
}

using TKey = std::tuple<std::uint64_t, TStringEncoding, std::uint64_t, std::string>;

// The runs in bytes read the plainest way, a byte at a time: each run of printable bytes, and each
// run of printable bytes each followed by a zero, at either parity; sorted.
std::vector<TKey> Plainly(const std::vector<std::byte>& bytes, std::size_t minLength) {
    const auto printable = [&](std::size_t i) {
        const auto c = std::to_integer<unsigned>(bytes[i]);
        return (c >= 0x20 && c < 0x7F) || c == '\t';
    };
    const auto unit = [&](std::size_t i) {
        return i + 1 < bytes.size() && printable(i) && bytes[i + 1] == std::byte{0};
    };
    std::vector<TKey> keys;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t end = i;
        while (end < bytes.size() && printable(end)) ++end;
        if (end - i >= minLength) {
            std::string text;
            for (std::size_t j = i; j < end && text.size() < MaxStringText; ++j)
                text += static_cast<char>(bytes[j]);
            keys.emplace_back(i, TStringEncoding::Ascii, end - i, text);
        }
        i = std::max(end, i + 1);
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i >= 2 && unit(i - 2)) continue;  // inside a run
        std::size_t units = 0;
        std::string text;
        for (; unit(i + 2 * units); ++units)
            if (text.size() < MaxStringText) text += static_cast<char>(bytes[i + 2 * units]);
        if (units >= minLength && units > 0)
            keys.emplace_back(i, TStringEncoding::Utf16Le, units, text);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(StringScanner, SameRunsAsReadPlainlyWhateverTheBlocks) {
    // Text, padding, tabs, bytes past 0x7E and wide runs mixed, now and then a run longer than
    // the text kept; blocks that cut words and runs anywhere.
    std::vector<std::byte> bytes;
    std::uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0xFF;
    };
    while (bytes.size() < 200000) {
        const unsigned shape = next() % 4;
        std::size_t length = next() % 40;
        if (next() == 0) length = 1000 + next() * 8;
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned r = next();
            const unsigned char b = shape == 0   ? static_cast<unsigned char>(0x20 + r % 0x5F)
                                    : shape == 1 ? 0
                                    : shape == 2
                                        ? static_cast<unsigned char>(r)
                                        : static_cast<unsigned char>(
                                              i % 2 == 0 ? (r % 7 == 0 ? '\t' : 'a' + r % 26) : 0);
            bytes.push_back(static_cast<std::byte>(b));
        }
    }
    const auto key = [](const std::vector<TFoundString>& found) {
        std::vector<TKey> keys;
        for (const TFoundString& s : found)
            keys.emplace_back(s.Offset, s.Encoding, s.Length, s.Text);
        // Each block's ASCII runs come before its wide ones, so the order follows the blocks.
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    for (const std::size_t minLength : {1u, 5u, 8u, 9u, 30u}) {
        const auto plainly = Plainly(bytes, minLength);
        EXPECT_GT(plainly.size(), 300u);
        for (const std::size_t blockSize : {1u, 7u, 64u, 4096u, 100000u})
            EXPECT_EQ(key(Scan(bytes, {.MinLength = minLength, .MaxStrings = SIZE_MAX}, blockSize)),
                      plainly)
                << minLength << " " << blockSize;
    }
}

TEST(StringScanner, MinimumLengthAndRunsAtTheEnd) {
    EXPECT_TRUE(Scan(Bytes("abcd")).empty());
    EXPECT_EQ(Scan(Bytes("abcd"), {.MinLength = 4}).size(), 1u);
    EXPECT_EQ(Scan(Utf16("abcde")).size(), 1u);  // ends with the file, no terminator
    EXPECT_EQ(Scan(Utf16("abcd")).size(), 0u);
}

TEST(StringScanner, LongRunsKeepTheirLengthButNotAllTheirText) {
    const auto found = Scan(std::vector<std::byte>(5000, std::byte{'A'}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Length, 5000u);
    EXPECT_EQ(found[0].Text.size(), MaxStringText);
}

TEST(StringScanner, StopsAtTheCapAndSaysSo) {
    std::vector<std::byte> bytes;
    for (int i = 0; i < 10; ++i) {
        const auto piece = Bytes("string\x01");
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    std::size_t seen = 0;
    TStringScanner scanner({.MaxStrings = 3}, [&](TFoundString&&) { return ++seen, true; });
    EXPECT_FALSE(scanner.Add(bytes));
    EXPECT_EQ(seen, 3u);
    EXPECT_TRUE(scanner.CapReached());
    // Exactly the cap is not past it.
    TStringScanner exact({.MaxStrings = 10}, [&](TFoundString&&) { return true; });
    exact.Add(bytes);
    exact.Finish();
    EXPECT_FALSE(exact.CapReached());
    EXPECT_EQ(exact.Count(), 10u);
}

TEST(StringScan, NamesThePlaceOfEachStringAndCanBeCancelled) {
    auto image = test::TPeBuilder()
                     .Section(".text", 0x1000, 0x200, 0x200, 0x200)
                     .TextAt(0x210, "in the text section")
                     .TextAt(0x410, "after the sections")
                     .FileSize(0x500);
    image.Field32(84, 0x200);  // SizeOfHeaders
    const auto bytes = image.Build();
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    std::vector<TFoundString> found;
    const TStringScanEnd end = ScanStrings(file, report, {}, [&](TFoundString&& s) {
        found.push_back(std::move(s));
        return true;
    });
    EXPECT_FALSE(end.CapReached || end.Cancelled);
    std::map<std::string, std::string> places;
    for (const auto& s : found) places[s.Text] = s.Place;
    EXPECT_EQ(places["in the text section"], ".text");
    EXPECT_EQ(places["after the sections"], "overlay");

    const TStringScanEnd cancelled = ScanStrings(
        file, report, {}, [](TFoundString&&) { return true; },
        [](std::uint64_t, std::uint64_t) { return false; });
    EXPECT_TRUE(cancelled.Cancelled);
}

TEST(FileRegions, HeadersSectionsAndOverlayInFileOrder) {
    auto bytes = test::TPeBuilder()
                     .Section("b", 0x2000, 0x100, 0x400, 0x100)
                     .Section("a", 0x1000, 0x100, 0x200, 0x200)
                     .Section("same", 0x3000, 0x100, 0x200, 0x100)  // inside "a": "a" keeps it
                     .FileSize(0x600)
                     .Build();
    const TMemorySource file(bytes);
    const TFileRegions regions(InspectImage(file), file.Size());
    std::vector<std::string> names;
    for (const auto& region : regions.Regions()) names.push_back(region.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"header", "a", "b", "overlay"}));
    EXPECT_EQ(regions.At(0x3FF)->Name, "a");
    EXPECT_EQ(regions.At(0x500)->Name, "overlay");
    EXPECT_EQ(regions.At(0x600), nullptr);
}

}  // namespace
