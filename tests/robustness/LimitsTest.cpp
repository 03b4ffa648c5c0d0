// Limits that hold on any input: what inspecting a file asks of it grows only with the part of the
// file the report covers, and a database of any size or shape is read in bounded memory. Costs are
// shown by counting bytes and allocations, never by timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>

#include "inspection/image/ImageReport.h"
#include "inspection/signatures/ImportIni.h"
#include "inspection/signatures/SignatureLint.h"
#include "inspection/signatures/Signatures.h"
#include "tests/fuzz/FuzzHarness.h"
#include "tests/robustness/AllocationCounter.h"
#include "tests/support/PeBuilder.h"

namespace tarsik {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
// What reading a database may hold at once, whatever its size: a read block and a line.
constexpr std::size_t DatabaseMemoryBound = 4 * MiB;

TEST(Limits, TheAllocationWatchSeesWhatIsHeld) {
    const test::TAllocationWatch watch;
    { const std::vector<char> block(MiB); }
    EXPECT_GE(watch.PeakGrowth(), MiB);
}

TEST(Limits, AHeaderClaiming65535SectionsCostsNoMoreThanTheFile) {
    struct TCase {
        const char* name;
        std::int32_t lfanew;
        std::size_t rows;
    };
    constexpr std::size_t FileSize = 1024;
    const TCase cases[] = {
        {"table inside the file", 0x80, (FileSize - 0x80 - 248) / 40},
        {"table past the end", static_cast<std::int32_t>(FileSize - 248), 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = test::TPeBuilder()
                               .Lfanew(c.lfanew)
                               .NumberOfSections(65535)
                               .Section(".text", 0x1000, 0x100, 0x200)
                               .FileSize(FileSize)
                               .Build();
        const TMemorySource memory(image);
        const fuzz::TCountingSource file(memory);
        const test::TAllocationWatch watch;
        const TImageReport report = InspectImage(file);

        EXPECT_EQ(report.Stage, TInspectStage::PeImage);
        EXPECT_EQ(report.Sections.size(), c.rows);
        EXPECT_LE(file.BytesRequested(), FileSize + fuzz::InspectOverhead);
        EXPECT_LT(watch.PeakGrowth(), 8 * FileSize);
    }
}

// A database made on the fly, piece by piece, so that it can be far larger than the memory the
// test may use. It notes the largest block the reader asked for.
class TLazyDatabase final : public TByteStream {
public:
    using TFill = std::function<void(std::uint64_t at, std::span<std::byte> out)>;
    TLazyDatabase(std::uint64_t size, TFill fill) : size_(size), fill_(std::move(fill)) {}

    std::size_t Read(std::span<std::byte> out) override {
        largestRequest_ = std::max(largestRequest_, out.size());
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - at_));
        fill_(at_, out.first(count));
        at_ += count;
        return count;
    }
    std::uint64_t Delivered() const { return at_; }
    std::size_t LargestRequest() const { return largestRequest_; }

private:
    std::uint64_t size_;
    TFill fill_;
    std::uint64_t at_ = 0;
    std::size_t largestRequest_ = 0;
};

// head, then body repeated up to size - tail.size(), then tail.
TLazyDatabase::TFill Repeating(std::string head, std::string body, std::string tail,
                               std::uint64_t size) {
    return [=](std::uint64_t at, std::span<std::byte> out) {
        for (std::size_t i = 0; i < out.size(); ++i, ++at) {
            char c;
            if (at < head.size())
                c = head[at];
            else if (at >= size - tail.size())
                c = tail[at - (size - tail.size())];
            else
                c = body[(at - head.size()) % body.size()];
            out[i] = static_cast<std::byte>(c);
        }
    };
}

// Bytes of every value but Ctrl-Z (which would end the database early), and no line feeds when
// asked: the same byte for the same place on every read.
TLazyDatabase::TFill Junk(bool lineFeeds) {
    return [=](std::uint64_t at, std::span<std::byte> out) {
        for (std::size_t i = 0; i < out.size(); ++i, ++at) {
            std::uint64_t x = (at + 1) * 0x9E3779B97F4A7C15ull;
            x ^= x >> 29;
            auto c = static_cast<std::uint8_t>(x >> 24);
            if (c == 0x1A || (!lineFeeds && c == '\n')) c = '.';
            out[i] = static_cast<std::byte>(c);
        }
    };
}

struct TDatabaseCase {
    const char* name;
    std::uint64_t size;
    TLazyDatabase::TFill fill;
    std::uint64_t lines;                // 0: whatever the bytes make
    std::optional<std::string> answer;  // what SignInfo gives against a file of zeros
};

std::vector<TDatabaseCase> DatabaseCases() {
    const std::string entry = "[Entry=0123456789ABCDEF]\n";
    const std::string hugeHead = "[Huge=FF]";  // its pattern runs into the rest: never matches
    const std::string hugeTail = "\n[End=]\n";
    return {
        {"a million lines", 1'000'000 * entry.size(),
         Repeating("", entry, "", 1'000'000 * entry.size()), 1'000'000, std::string(UnknownName)},
        {"one line of 100 MB", 100 * MiB, Repeating(hugeHead, "F", hugeTail, 100 * MiB), 2, "End"},
        {"binary junk", 32 * MiB, Junk(true), 0, std::nullopt},
        {"no line breaks at all", 32 * MiB, Junk(false), 1, std::nullopt},
    };
}

TEST(Limits, TheLineReaderHoldsAtMostOneLineOfAnyDatabase) {
    for (const TDatabaseCase& c : DatabaseCases()) {
        SCOPED_TRACE(c.name);
        TLazyDatabase database(c.size, c.fill);
        const test::TAllocationWatch watch;
        std::uint64_t lines = 0;
        std::size_t longest = 0;
        {
            TDatabaseLineReader reader(database);
            TDatabaseLine line;
            while (reader.Next(line)) {
                ++lines;
                longest = std::max(longest, line.Text.size());
            }
        }
        EXPECT_EQ(database.Delivered(), c.size);
        if (c.lines != 0) {
            EXPECT_EQ(lines, c.lines);
        }
        EXPECT_LE(longest, MaxLineLength);
        EXPECT_LE(database.LargestRequest(), DatabaseMemoryBound);
        EXPECT_LT(watch.PeakGrowth(), DatabaseMemoryBound);
    }
}

TEST(Limits, IdentificationAgainstAnyDatabaseStaysInBoundedMemory) {
    const std::vector<std::byte> zeros(4096);
    const TMemorySource file(zeros);
    for (const TDatabaseCase& c : DatabaseCases()) {
        SCOPED_TRACE(c.name);
        TLazyDatabase database(c.size, c.fill);
        const test::TAllocationWatch watch;
        const std::optional<std::string> name = SignInfo(database, file, 0);
        ASSERT_TRUE(name);
        if (c.answer) {
            EXPECT_EQ(*name, *c.answer);
            EXPECT_EQ(database.Delivered(), c.size);  // the scan went all the way through
        }
        EXPECT_LE(name->size(), MaxLineLength);
        EXPECT_LT(watch.PeakGrowth(), DatabaseMemoryBound);
    }
}

// Findings are handed on as they are found: linting lines that each give one keeps no more than
// one of them at a time, however many there are.
TEST(Limits, TheLinterHoldsNoFindingsBeyondTheOneAtHand) {
    constexpr std::uint64_t Lines = 1'000'000;
    TLazyDatabase database(Lines, Repeating("", "\n", "", Lines));
    const test::TAllocationWatch watch;
    std::uint64_t findings = 0;
    LintDatabase(database, [&findings](const TLintFinding& finding) {
        findings += finding.Kind == TLintKind::MatchesEveryFile ? 1 : 0;
    });
    EXPECT_EQ(findings, Lines);
    EXPECT_LT(watch.PeakGrowth(), DatabaseMemoryBound);
}

// A text stream made on the fly from a head, a body repeated to the size, and a tail, so that one
// line can be far longer than the memory the test may use.
class TLazyText final : public std::streambuf {
public:
    explicit TLazyText(TLazyDatabase::TFill fill, std::uint64_t size)
        : fill_(std::move(fill)), size_(size), block_(64 * 1024) {}

protected:
    int_type underflow() override {
        if (at_ >= size_) return traits_type::eof();
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(block_.size(), size_ - at_));
        fill_(at_, std::as_writable_bytes(std::span(block_.data(), count)));
        at_ += count;
        setg(block_.data(), block_.data(), block_.data() + count);
        return traits_type::to_int_type(block_[0]);
    }

private:
    TLazyDatabase::TFill fill_;
    std::uint64_t size_;
    std::vector<char> block_;
    std::uint64_t at_ = 0;
};

// The importer holds no more of a line than the longest line it could write, however long the
// line is and whatever part of an entry it is.
TEST(Limits, TheIniImportHoldsNoMoreThanAUsableLine) {
    constexpr std::uint64_t Size = 32 * MiB;
    const std::string usable = "\n[B]\nsignature = 55\nep_only = true\n";
    const std::string signatureHead = "[A]\nep_only = true\nsignature = ";
    // "AA " repeated between the head and the tail: a last "AA" keeps every token whole.
    const std::uint64_t signatureBody = Size - signatureHead.size() - usable.size();
    ASSERT_EQ(signatureBody % 3, 2u);
    const std::uint64_t lineLength = 3 + 1 + 2 * (signatureBody / 3 + 1);
    const std::string nameTail = "]\nsignature = 55\nep_only = true" + usable;
    const std::uint64_t nameLineLength = 3 + (Size - 1 - nameTail.size()) + 2;
    struct TCase {
        const char* name;
        std::string head;
        std::string body;
        std::string tail;
        std::string skipped;  // how the reason for the long entry on line 1 starts
    };
    const TCase cases[] = {
        {"a signature of many bytes", signatureHead, "AA ", usable,
         "the line would be " + std::to_string(lineLength) + " characters"},
        {"one long token", signatureHead, "A", usable, "token \"AAAA"},
        {"a long name", "[", "N", nameTail,
         "the line would be " + std::to_string(nameLineLength) + " characters"},
        {"a long line that is no key", "[A]\nsignature = 55\nep_only = true\n", "k", usable,
         "line 4 is not a key"},
        {"blanks after a value", "[A]\nep_only = true\nsignature = 55", " ", usable, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TLazyText text(Repeating(c.head, c.body, c.tail, Size), Size);
        std::istream in(&text);
        std::ostringstream out;
        std::vector<std::pair<std::size_t, std::string>> skipped;
        const test::TAllocationWatch watch;
        ImportIni(in, out, [&](std::size_t line, const std::string& reason) {
            skipped.emplace_back(line, reason);
        });
        EXPECT_LT(watch.PeakGrowth(), 256 * 1024);
        const std::string written = out.str();
        if (c.skipped.empty()) {
            EXPECT_EQ(written, "[A=55]\n[B=55]\n");
            EXPECT_TRUE(skipped.empty());
        } else {
            EXPECT_EQ(written, "[B=55]\n");
            ASSERT_EQ(skipped.size(), 1u);
            EXPECT_EQ(skipped[0].first, 1u);
            EXPECT_EQ(skipped[0].second.rfind(c.skipped, 0), 0u) << skipped[0].second;
            EXPECT_LT(skipped[0].second.size(), 200u);
        }
    }
}

}  // namespace
}  // namespace tarsik
