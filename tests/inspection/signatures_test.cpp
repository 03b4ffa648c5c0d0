#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/io/InOutError.h"
#include "inspection/signatures/Signatures.h"
#include "tests/support/FailingSource.h"
#include "tests/support/TextStream.h"

namespace tarsik {
namespace {

using namespace std::string_literals;
using tarsik::test::TTextStream;

// The fixture file; at offset 4 its hexadecimal text reads "CD21B84C" and zeros after it.
constexpr std::array<std::byte, 8> Fixture{std::byte{0x4D}, std::byte{0x5A}, std::byte{0x90},
                                           std::byte{0x00}, std::byte{0xCD}, std::byte{0x21},
                                           std::byte{0xB8}, std::byte{0x4C}};

// The lines through Next, or through NextText (which hands out views where it can).
std::vector<std::string> ReadLines(const std::string& text, std::size_t chunk, bool asViews,
                                   bool& ctrlZ) {
    TTextStream stream(text, chunk);
    TDatabaseLineReader reader(stream);
    std::vector<std::string> lines;
    TDatabaseLine line;
    std::string_view view;
    while (asViews ? reader.NextText(view) : reader.Next(line))
        lines.emplace_back(asViews ? std::string(view) : line.Text);
    ctrlZ = reader.EndedByCtrlZ();
    return lines;
}

TEST(DatabaseLineReader, SplitsLinesByTheDatabaseRules) {
    const std::string x1000(1000, 'x');
    const struct {
        std::string text;
        std::vector<std::string> lines;
        bool ctrlZ = false;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"ab"}},
        {"\r", {""}},
        {"\r\r\n", {""}},
        {"a\n\x1A b\n", {"a"}, true},
        {"\x1A", {}, true},
        {"a\x1A\n\r\x1A", {"a\x1A", "\x1A"}},
        {"a\0b\nc"s, {"a", "c"}},
        {"\0\r\n\0"s, {"", ""}},
        {x1000 + "\r\ny", {x1000, "y"}},
        {x1000 + "yz\r\n\x1A", {x1000}, true},
        {x1000 + "\r\r\r\n", {x1000}},
    };
    for (const bool asViews : {false, true}) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << (asViews ? "views" : "lines") << ", chunk "
                                                << chunk << ", text \"" << c.text << '"');
                bool ctrlZ = false;
                EXPECT_EQ(ReadLines(c.text, chunk, asViews, ctrlZ), c.lines);
                EXPECT_EQ(ctrlZ, c.ctrlZ);
            }
        }
    }
}

TEST(DatabaseLineReader, SaysWhyALineWasCut) {
    TTextStream stream(std::string(1001, 'x') + "\nab\0c\nplain"s);
    TDatabaseLineReader reader(stream);
    TDatabaseLine line;
    ASSERT_TRUE(reader.Next(line));
    EXPECT_TRUE(line.Truncated);
    EXPECT_FALSE(line.CutByZero);
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line.Text, "ab");
    EXPECT_TRUE(line.CutByZero);
    EXPECT_FALSE(line.Truncated);
    ASSERT_TRUE(reader.Next(line));
    EXPECT_FALSE(line.CutByZero || line.Truncated);
    EXPECT_FALSE(reader.Next(line));
}

TEST(CutEntry, CutsByTheFirstBracketsAndEqualsSign) {
    constexpr std::size_t None = TEntryCut::NotFound;
    const struct {
        std::string_view line;
        std::string_view patternText;
        std::ptrdiff_t k;
        std::string_view entryName;
        std::size_t lb, eq, rb;
    } cases[] = {
        {"[AB=CD]", "CD]", 2, "AB", 0, 3, 6},     {"[AB=CD]xy", "CD]xy", 4, "AB", 0, 3, 6},
        {"  [AB=CD]", "CD]", 2, "AB=C", 2, 5, 8}, {"[AB=CD", "", -1, "AB", 0, 3, None},
        {"", "", -1, "", None, None, None},       {"[AB=]", "]", 0, "AB", 0, 3, 4},
        {"a]b=CD", "C", 0, "a]", None, 3, 1},     {"[a]=", "", -1, "a]", 0, 3, 2},
        {"[A=B=C]", "B=C]", 3, "A", 0, 2, 6},     {"]x[=", "", -1, "=", 2, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const TEntryCut cut = CutEntry(c.line);
        EXPECT_EQ(cut.PatternText, c.patternText);
        EXPECT_EQ(cut.K, c.k);
        EXPECT_EQ(cut.EntryName, c.entryName);
        EXPECT_EQ(cut.OpenBracket, c.lb);
        EXPECT_EQ(cut.EqualsSign, c.eq);
        EXPECT_EQ(cut.CloseBracket, c.rb);
        // Empty cuts too point into the line, so that copying from them is always defined.
        if (!c.line.empty()) {
            EXPECT_NE(cut.PatternText.data(), nullptr);
            EXPECT_NE(cut.EntryName.data(), nullptr);
        }
        // The compared part is the pattern text without its last character, views into the line.
        const std::string_view compared = cut.Compared();
        EXPECT_EQ(compared.size(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(c.k, 0)));
        EXPECT_EQ(compared, c.patternText.substr(0, compared.size()));
        if (!cut.PatternText.empty()) {
            EXPECT_TRUE(cut.PatternText.data() >= c.line.data() &&
                        cut.PatternText.data() + cut.PatternText.size() <=
                            c.line.data() + c.line.size());
        }
    }
}

TEST(SignInfo, FindsTheFirstMatchingLine) {
    const std::string u(UnknownName);
    const std::string colons994(994, ':');
    const struct {
        const char* what;
        std::string database;
        std::string expected;
        std::uint32_t offset = 4;
    } cases[] = {
        {"empty database", "", u},
        {"entry without a final break", "[Alpha=CD21]", "Alpha"},
        {"entry with a final break", "[Alpha=CD21]\n", "Alpha"},
        {"CR LF breaks", "[X=11]\r\n[Alpha=CD21]\r\n", "Alpha"},
        {"lone CR dropped, not a break", "[Al\rpha=CD\r21]\n", "Alpha"},
        {"no line matches", "[X=11]\n[Y=CD22]\n", u},
        {"first match wins", "[First=CD]\n[Second=CD21]\n", "First"},
        {"colon matches any digit", "[W=C:2:B84C]", "W"},
        {"double colon matches any byte", "[W=::::B8]", "W"},
        {"lower case never matches", "[L=cd21]\n", u},
        {"odd length: last digit is a high digit", "[Odd=CD21B]", "Odd"},
        {"odd length mismatch", "[Odd=CD21C]", u},
        {"text after the bracket never matches", "[T=CD] \n[U=CD21]", "U"},
        {"blank line matches without a name and ends the scan", "[X=11]\n\n[Y=CD]", u},
        {"entry without closing bracket matches", "[Open=9999\n[Y=CD]", "Open"},
        {"other text is cut by the name rule", "comment=1\n[Y=CD]", "commen"},
        {"empty pattern matches every file", "[Any=]\n[Y=CD]", "Any"},
        {"bracket first gives an empty pattern", "]xyz=1\n[Y=CD]", "]xy"},
        {"equals sign last gives an empty pattern", "[a]=\n[Y=CD]", "a]"},
        {"leading blanks shift the name", "  [AB=CD]", "AB=C"},
        {"zero byte cuts the line", "[Cut=CD]\0xx\n[Y=11]"s, "Cut"},
        {"text after a zero byte is no new line", "[X=11]\0[Y=CD]\n[Z=CD]"s, "Z"},
        {"Ctrl-Z at a line's start ends the database", "[X=11]\n\x1A[Y=CD]\n", u},
        {"Ctrl-Z within a line is a character", "[Y\x1AZ=CD]", "Y\x1AZ"},
        {"past the end of the file reads zeros", "[Z=CD21B84C0000]", "Z"},
        {"past the end of the file, not a one", "[Z=CD21B84C01]", u},
        {"pattern from a later offset", "[X=CD]\n[Z=B84C00]", "Z", 6},
        {"offset past the end of the file", "[Z=0000]", "Z", 100},
        {"offset 0x80000000 is a distance, not negative", "[X=CD]\n[Z=0000]", "Z", 0x80000000u},
        {"offset 0xFFFFFFFF", "[Z=00000000]", "Z", 0xFFFFFFFFu},
        {"1000-character line used whole", "[N=11" + colons994 + "]\n[Y=CD]", "Y"},
        {"1001st character ignored", "[N=11" + colons994 + ":]\n[Y=CD]", "N"},
        {"tail of a long line ignored", "[N=CD" + colons994 + "]x\n[Y=11]", "N"},
        {"tail of a long line is no new line", "[N=11" + colons994 + "][Q=CD]\n[R=CD]", "R"},
    };
    const TMemorySource file(Fixture);
    for (const std::size_t chunk : {std::size_t{1}, SIZE_MAX}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", chunk " << chunk);
            TTextStream database(c.database, chunk);
            EXPECT_EQ(SignInfo(database, file, c.offset), c.expected);
        }
    }
}

// The user's database, then the shipped one: one sequence of lines, each database read by the
// line rules on its own, the first match in either naming the file.
TEST(SignInfo, ReadsSeveralDatabasesAsOneSequenceOfLines) {
    const std::string u(UnknownName);
    const struct {
        const char* what;
        std::optional<std::string> first;  // nullopt: not there
        std::string second;
        std::string expected;
        std::vector<TSignatureMatch> matches;
    } cases[] = {
        {"the first overrides", "[U=CD]\n", "[S=CD21]", "U", {{1, "U", 0}, {1, "S", 1}}},
        {"the second extends", "[X=11]\n[U=22]\n", "[S=CD]", "S", {{1, "S", 1}}},
        {"none there", std::nullopt, "[X=11]\n[S=CD]", "S", {{2, "S", 1}}},
        {"an empty one", "", "[S=CD]", "S", {{1, "S", 1}}},
        // Joined, the two would make "[U=CD21B84CFF]", which does not match.
        {"a last line without a break stays apart",
         "[U=CD21B84C",
         "FF]\n[S=CD]",
         "U",
         {{1, "U", 0}, {2, "S", 1}}},
        {"a Ctrl-Z ends its own database only",
         "[X=11]\n\x1A[U=CD]\n",
         "[S=CD]",
         "S",
         {{1, "S", 1}}},
        {"a blank line ends the sequence without a name",
         "\n",
         "[S=CD]",
         u,
         {{1, "", 0}, {1, "S", 1}}},
    };
    const TMemorySource file(Fixture);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool listing : {false, true}) {
            TTextStream first(c.first.value_or(""), 1);
            TTextStream second(c.second, 1);
            TByteStream* const sequence[] = {c.first ? &first : nullptr, &second};
            if (listing)
                EXPECT_EQ(SignMatches(sequence, file, 4), c.matches);
            else
                EXPECT_EQ(SignInfo(sequence, file, 4), c.expected);
        }
    }
}

TEST(SignInfo, ReadsTheFileOnceAtTheUnsignedOffset) {
    // A file larger than 2 GiB, as far as the matcher can tell, holding CD 21 at 0x80000000.
    class TLargeFile final : public TFileSource {
    public:
        std::uint64_t Size() const override { return 0x80000002u; }
        std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override {
            offsets.push_back(offset);
            if (offset != 0x80000000u || out.size() < 2) return 0;
            out[0] = std::byte{0xCD};
            out[1] = std::byte{0x21};
            return 2;
        }
        mutable std::vector<std::uint64_t> offsets;
    } file;
    TTextStream database("[X=11]\n[Y=00]\n[Z=CD2100]\n");
    EXPECT_EQ(SignInfo(database, file, 0x80000000u), "Z");
    EXPECT_EQ(file.offsets, std::vector<std::uint64_t>{0x80000000u});
}

TEST(SignInfo, HandsControlToTheCallerAtEveryLineAndCompareStep) {
    const TMemorySource file(Fixture);
    int calls = 0;
    TScanControl control;
    control.ProcessMessages = [&calls] { ++calls; };
    // A line start each, then steps 0 and 1 on "11]" (mismatch at 1), steps 0, 1, 2 on "CD]".
    TTextStream database("[X=11]\n[Y=CD]\n[Z=CD]\n");
    EXPECT_EQ(SignInfo(database, file, 4, control), "Y");
    EXPECT_EQ(calls, 7);
}

// A stop asked for from inside the event loop, as the window's Exit would, ends the scan without
// a name by the end of the line being compared.
TEST(SignInfo, StopsWithoutANameWhenAsked) {
    const TMemorySource file(Fixture);
    // Calls: line start, steps 0 and 1 of "11]" (mismatch); line start, steps 0 to 2 of "CD]".
    const std::array<std::pair<int, int>, 4> cases{{{1, 1}, {2, 4}, {4, 4}, {5, 7}}};
    for (const auto& [at, calls] : cases) {
        SCOPED_TRACE(at);
        const int stopAt = at;  // clang 14 cannot capture a structured binding
        int made = 0;
        bool stop = false;
        TScanControl control;
        control.ProcessMessages = [&] { stop = ++made >= stopAt; };
        control.StopRequested = [&stop] { return stop; };
        TTextStream database("[X=11]\n[Y=CD]\n");
        EXPECT_EQ(SignInfo(database, file, 4, control), std::nullopt);
        EXPECT_EQ(made, calls);
    }
}

TEST(SignInfo, PassesAReadErrorOn) {
    class TFailingStream final : public TByteStream {
    public:
        std::size_t Read(std::span<std::byte>) override { throw EInOutError(5); }
    } database;
    const TMemorySource file(Fixture);
    EXPECT_THROW(SignInfo(database, file, 4), EInOutError);

    // The inspected file's read failing: no name is made up from bytes that were never read.
    TTextStream blank("\n");
    const test::TFailingSource failing(file, 0);
    EXPECT_THROW(SignInfo(blank, failing, 4), EFileReadError);
}

}  // namespace
}  // namespace tarsik
