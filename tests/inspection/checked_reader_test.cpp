#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "inspection/io/CachedSource.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/InOutError.h"
#include "tests/support/FailingSource.h"

using namespace tarsik;

namespace {

constexpr std::uint64_t Max64 = std::numeric_limits<std::uint64_t>::max();

std::vector<std::byte> Bytes(const std::string& text) {
    std::vector<std::byte> bytes;
    for (const char c : text) bytes.push_back(static_cast<std::byte>(c));
    return bytes;
}

// Claims more than it holds, as a file that shrank after it was measured does.
class TShrunkSource final : public TFileSource {
public:
    explicit TShrunkSource(const TFileSource& file) : file_(file) {}
    std::uint64_t Size() const override { return file_.Size() + 16; }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override {
        return file_.ReadAt(offset, out);
    }

private:
    const TFileSource& file_;
};

}  // namespace

TEST(CheckedReader, FitsInCannotOverflow) {
    EXPECT_TRUE(FitsIn(10, 10, 0));
    EXPECT_TRUE(FitsIn(10, 6, 4));
    EXPECT_FALSE(FitsIn(10, 7, 4));
    EXPECT_FALSE(FitsIn(10, 11, 0));
    EXPECT_FALSE(FitsIn(10, Max64, 2));
    EXPECT_FALSE(FitsIn(10, 2, Max64));
    EXPECT_FALSE(FitsIn(Max64, Max64 - 1, 2));
}

TEST(CheckedReader, AValueEndingAtTheEndReadsOnePastDoesNot) {
    const std::vector<std::byte> data = Bytes("\x01\x02\x03\x04\x05\x06\x07\x08");
    const TMemorySource file(data);
    const TCheckedReader reader(file);
    EXPECT_EQ(reader.U8(7), 0x08u);
    EXPECT_EQ(reader.U8(8), std::nullopt);
    EXPECT_EQ(reader.U16(6), 0x0807u);
    EXPECT_EQ(reader.U16(7), std::nullopt);
    EXPECT_EQ(reader.U32(4), 0x08070605u);
    EXPECT_EQ(reader.U32(5), std::nullopt);
    EXPECT_EQ(reader.U64(0), 0x0807060504030201u);
    EXPECT_EQ(reader.U64(1), std::nullopt);
    EXPECT_EQ(reader.U32(Max64 - 1), std::nullopt);
    EXPECT_EQ(reader.Bytes(8, 0), std::vector<std::byte>{});
    EXPECT_EQ(reader.Bytes(2, std::numeric_limits<std::size_t>::max()), std::nullopt);
}

TEST(CheckedReader, AFileThatHoldsLessThanItsSizeRunsShort) {
    const std::vector<std::byte> data = Bytes("abcd");
    const TMemorySource file(data);
    const TShrunkSource shrunk(file);
    const TCheckedReader reader(shrunk);
    EXPECT_EQ(reader.U32(0), 0x64636261u);
    EXPECT_EQ(reader.U32(2), std::nullopt);
    EXPECT_EQ(reader.AsciiZ(0, 100), (TBoundedString{"abcd", TStringEnd::FileEnded}));
}

TEST(CheckedReader, AsciiZEndsAtZeroCapOrFileEnd) {
    const std::string longName(100, 'n');
    const std::vector<std::byte> data = Bytes(std::string("abc\0", 4) + longName + '\0' + "xy");
    const TMemorySource file(data);
    const TCheckedReader reader(file);
    struct TCase {
        std::uint64_t offset;
        std::size_t cap;
        TBoundedString expected;
    };
    const std::uint64_t longAt = 4, tailAt = 105;
    for (const TCase& c : std::vector<TCase>{
             {0, 3, {"abc", TStringEnd::Terminated}},  // exactly the cap, then the zero
             {0, 2, {"ab", TStringEnd::TooLong}},
             {0, 0, {"", TStringEnd::TooLong}},
             {3, 0, {"", TStringEnd::Terminated}},
             {longAt, 100, {longName, TStringEnd::Terminated}},  // across read chunks
             {longAt, 99, {longName.substr(1), TStringEnd::TooLong}},
             {longAt, std::numeric_limits<std::size_t>::max(), {longName, TStringEnd::Terminated}},
             {tailAt, 10, {"xy", TStringEnd::FileEnded}},
             {tailAt, 2, {"xy", TStringEnd::FileEnded}},
             {data.size(), 10, {"", TStringEnd::FileEnded}},
             {Max64, 10, {"", TStringEnd::FileEnded}},
         }) {
        EXPECT_EQ(reader.AsciiZ(c.offset, c.cap), c.expected) << c.offset << " cap " << c.cap;
    }
}

TEST(ParseNotes, KeepsABoundedNumberOfMessagesAndCountsTheRest) {
    TParseNotes notes;
    EXPECT_TRUE(notes.Clean());
    for (std::size_t i = 0; i < TParseNotes::MaxMessages + 8; ++i)
        notes.NoteMalformed("entry " + std::to_string(i));
    EXPECT_EQ(notes.Malformed.size(), TParseNotes::MaxMessages);
    EXPECT_EQ(notes.Malformed.back(), "entry " + std::to_string(TParseNotes::MaxMessages - 1));
    EXPECT_EQ(notes.Unlisted, 8u);

    TParseNotes inner;
    inner.NoteCutShort();
    inner.NoteMalformed("one more");
    notes.Merge(inner);
    EXPECT_TRUE(notes.CutShort);
    EXPECT_EQ(notes.Unlisted, 9u);
    EXPECT_FALSE(notes.Clean());
}

namespace {

// Bytes that differ from page to page, so that a read served from the wrong page shows.
std::vector<std::byte> Numbered(std::size_t size) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::byte>((i * 7 + i / 4093) & 0xFF);
    return bytes;
}

std::vector<std::byte> ReadFrom(const TFileSource& file, std::uint64_t offset, std::size_t size) {
    std::vector<std::byte> out(size);
    out.resize(file.ReadAt(offset, out));
    return out;
}

}  // namespace

TEST(CachedSource, ReadsWhatTheFileHolds) {
    constexpr std::size_t Page = TCachedSource::PageSize;
    const std::vector<std::byte> data = Numbered(3 * Page + 100);
    const TMemorySource file(data);
    const TCachedSource cached(file);
    const struct {
        std::uint64_t Offset;
        std::size_t Size;
    } reads[] = {
        {0, 16},                   // inside the first page
        {Page - 3, 8},             // across a page boundary
        {Page - 1, 2 * Page + 2},  // larger than a page
        {2 * Page + 10, Page},     // exactly a page, across a boundary
        {3 * Page + 90, 40},       // running past the end of the file
        {3 * Page + 100, 4},       // at the end
        {5 * Page, 4},             // past the end
        {Max64 - 2, 8},            // at the largest offsets there are
        {0, 16},                   // again, from what is kept
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.Offset);
        EXPECT_EQ(ReadFrom(cached, read.Offset, read.Size), ReadFrom(file, read.Offset, read.Size));
        // A span holds the same bytes, at most MaxSpan of them.
        const std::span<const std::byte> span = cached.Span(read.Offset, read.Size);
        EXPECT_EQ(std::vector<std::byte>(span.begin(), span.end()),
                  ReadFrom(file, read.Offset, std::min(read.Size, TCachedSource::MaxSpan)));
    }
    // More pages than are kept, then the first again: what was let go is read anew, right.
    for (std::uint64_t page = 0; page < 2 * TCachedSource::PageCount; ++page)
        EXPECT_EQ(ReadFrom(cached, page % 4 * Page + page, 4),
                  ReadFrom(file, page % 4 * Page + page, 4));
}

TEST(CachedSource, ReadsEachPageOnceWhileItIsKept) {
    const std::vector<std::byte> data = Numbered(2 * TCachedSource::PageSize);
    const TMemorySource file(data);
    const test::TFailingSource counted(file,
                                       std::numeric_limits<std::size_t>::max());  // never fails
    const TCachedSource cached(counted);
    for (std::uint64_t offset = 0; offset < data.size(); offset += 4) ReadFrom(cached, offset, 4);
    EXPECT_EQ(counted.Reads(), 2u);
    // Spans come from the kept pages too, within one page or across two.
    for (std::uint64_t offset = 0; offset < data.size(); offset += 100)
        EXPECT_EQ(cached.Span(offset, 600).size(),
                  std::min<std::uint64_t>(600, data.size() - offset));
    EXPECT_EQ(counted.Reads(), 2u);
}

TEST(CachedSource, AReadThatThrowsLeavesNoPageBehind) {
    const std::vector<std::byte> data = Numbered(2 * TCachedSource::PageSize);
    const TMemorySource file(data);
    const test::TFailingSource failing(file, 1);  // the first read works, every later one fails
    const TCachedSource cached(failing);
    EXPECT_EQ(ReadFrom(cached, 8, 4), ReadFrom(file, 8, 4));
    EXPECT_THROW(ReadFrom(cached, TCachedSource::PageSize + 8, 4), EFileReadError);
    // The page that failed is not taken for read, and the one kept still serves.
    EXPECT_THROW(ReadFrom(cached, TCachedSource::PageSize + 8, 4), EFileReadError);
    EXPECT_EQ(ReadFrom(cached, 12, 4), ReadFrom(file, 12, 4));
}
