#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "inspection/signatures/SignatureIndex.h"
#include "inspection/signatures/Signatures.h"
#include "inspection/text/DisplayForms.h"
#include "tests/support/TextStream.h"

namespace tarsik {
namespace {

using tarsik::test::TTextStream;

std::string ScanName(const std::string& database, const TFileSource& file, std::uint32_t offset) {
    TTextStream stream(database);
    return SignInfo(stream, file, offset).value();
}

std::vector<TSignatureMatch> ScanMatches(const std::string& database, const TFileSource& file,
                                         std::uint32_t offset) {
    TTextStream stream(database);
    return SignMatches(stream, file, offset);
}

// The parts on threads of the caller's, as the program hands them to the index.
void OnThreads(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < count; ++i) threads.emplace_back(task, i);
    task(0);
}

// Read in parts on several threads, however small the database: the parts must join up as the
// scan reads across them.
const TSignatureIndex::TLimits InParts{.Threads = 3, .PartBytes = 1, .RunParts = OnThreads};

// An index of a database held in memory, handed out in small reads.
struct TIndexed {
    explicit TIndexed(const std::string& database, const TSignatureIndex::TLimits& limits = {})
        : Index(TSignatureIndex::Read(std::make_unique<TTextStream>(database, 7), limits)) {}
    std::string SignInfo(const TFileSource& file, std::uint32_t offset) const {
        return Index->SignInfo(file, offset);
    }
    std::vector<TSignatureMatch> Matches(const TFileSource& file, std::uint32_t offset) const {
        return Index->Matches(file, offset);
    }
    std::unique_ptr<TSignatureIndex> Index;
};

// A database line built from the pieces the line rules care about, with digits that often agree
// with the file's, so that lines match, almost match and shadow each other.
std::string RandomLine(std::mt19937& random, const std::string& fileHex) {
    static const char* const Noise[] = {"[", "]", "=", ":", "::", " ", "\r", "a", "x", "\x1A"};
    std::string line;
    const auto shape = random() % 10;
    if (shape == 0) {  // anything
        for (auto n = random() % 12; n > 0; --n) line += Noise[random() % std::size(Noise)];
        return line;
    }
    line = shape == 1 ? " [" : "[";
    line += "N" + std::to_string(random() % 1000);
    if (shape == 2) line += "]";
    line += "=";
    const std::size_t digits = shape == 3 ? 900 + random() % 200 : random() % 40;
    for (std::size_t i = 0; i < digits; ++i) {
        const auto pick = random() % 16;
        if (pick < 2)
            line += ':';
        else if (pick < 3)
            line += "0123456789ABCDEF"[random() % 16];
        else
            line += fileHex[i % fileHex.size()];
    }
    if (shape != 4) line += "]";
    if (shape == 5) line += "x";
    return line;
}

// The index must give exactly the scan's answers, whatever the database holds.
TEST(SignatureIndex, AnswersAsTheScanOnRandomDatabases) {
    std::mt19937 random(2024);
    int named = 0;  // rounds in which a line with a name matched: the test is only as good
    for (int round = 0; round < 300; ++round) {
        std::vector<std::byte> bytes(64 + random() % 600);
        for (std::byte& b : bytes) b = std::byte(random() % 4 == 0 ? 0x90 : random() % 256);
        const TMemorySource file(bytes);
        const auto offset = static_cast<std::uint32_t>(random() % bytes.size());
        const std::string fileHex = StrToHex(std::span<const std::byte>(bytes).subspan(
            offset, std::min<std::size_t>(bytes.size() - offset, 600)));
        std::string database;
        for (auto lines = 1 + random() % 60; lines > 0; --lines)
            database += RandomLine(random, fileHex.empty() ? "00" : fileHex) +
                        (random() % 5 == 0 ? "\r\n" : "\n");
        SCOPED_TRACE(testing::Message() << "round " << round);
        for (const TSignatureIndex::TLimits& limits : {TSignatureIndex::TLimits{}, InParts}) {
            const TIndexed indexed(database, limits);
            ASSERT_TRUE(indexed.Index);
            for (const std::uint32_t at : {offset, 0u, offset + 1, 0x7FFFFFFFu}) {
                EXPECT_EQ(indexed.SignInfo(file, at), ScanName(database, file, at));
                EXPECT_EQ(indexed.Matches(file, at), ScanMatches(database, file, at));
            }
        }
        named += ScanName(database, file, offset) != UnknownName;
    }
    EXPECT_GT(named, 100);
}

// Indexes of a sequence of databases answer as the scan of the sequence does: a random database
// cut in two at any byte, each part indexed on its own.
TEST(SignatureIndex, SequencesAnswerAsTheScanOfTheSequence) {
    std::mt19937 random(22);
    for (int round = 0; round < 100; ++round) {
        std::vector<std::byte> bytes(64 + random() % 200);
        for (std::byte& b : bytes) b = std::byte(random() % 256);
        const TMemorySource file(bytes);
        const auto offset = static_cast<std::uint32_t>(random() % bytes.size());
        const std::string fileHex =
            StrToHex(std::span<const std::byte>(bytes).subspan(offset, bytes.size() - offset));
        std::string database;
        for (auto lines = 1 + random() % 30; lines > 0; --lines)
            database += RandomLine(random, fileHex) + "\n";
        const std::size_t cut = random() % (database.size() + 1);
        const std::string parts[] = {database.substr(0, cut), database.substr(cut)};
        SCOPED_TRACE(testing::Message() << "round " << round);
        const TIndexed first(parts[0]);
        const TIndexed second(parts[1]);
        for (const bool withFirst : {true, false}) {
            const TSignatureIndex* const indexes[] = {withFirst ? first.Index.get() : nullptr,
                                                      second.Index.get()};
            TTextStream streams[] = {TTextStream(parts[0]), TTextStream(parts[1])};
            TByteStream* const sequence[] = {withFirst ? &streams[0] : nullptr, &streams[1]};
            EXPECT_EQ(IndexedSignInfo(indexes, file, offset),
                      SignInfo(sequence, file, offset).value());
            TTextStream again[] = {TTextStream(parts[0]), TTextStream(parts[1])};
            TByteStream* const listed[] = {withFirst ? &again[0] : nullptr, &again[1]};
            EXPECT_EQ(IndexedMatches(indexes, file, offset), SignMatches(listed, file, offset));
        }
    }
}

// Lines are read back from the database when a file may match them: a database larger than the
// reader's blocks, with lines that span blocks and lines longer than a read-back block, must still
// be read back as the scan read them.
TEST(SignatureIndex, ReadsLinesBackAsTheScanReadThem) {
    std::mt19937 random(77);
    std::vector<std::byte> bytes(2048);
    for (std::byte& b : bytes) b = std::byte(random() % 256);
    const TMemorySource file(bytes);
    const std::string fileHex = StrToHex(bytes);
    std::string database;
    for (int line = 0; database.size() < 300 * 1024; ++line) {
        if (line % 97 == 0)  // longer than the 1,000 characters used, and than a read-back block
            database += "[Long" + std::to_string(line) + "=" + std::string(5000, 'F') + "]\n";
        std::string text = RandomLine(random, fileHex);
        std::replace(text.begin(), text.end(), '\x1A', 'x');  // a Ctrl-Z would end it early
        database += text + (random() % 3 == 0 ? "\r\n" : "\n");
    }
    std::size_t matched = 0;
    for (const TSignatureIndex::TLimits& limits : {TSignatureIndex::TLimits{}, InParts}) {
        const TIndexed indexed(database, limits);
        ASSERT_TRUE(indexed.Index);
        for (const std::uint32_t at : {0u, 1u, 7u, 100u, 1000u}) {
            SCOPED_TRACE(at);
            const auto matches = ScanMatches(database, file, at);
            EXPECT_EQ(indexed.Matches(file, at), matches);
            EXPECT_EQ(indexed.SignInfo(file, at), ScanName(database, file, at));
            matched += matches.size();
        }
    }
    EXPECT_GT(matched, 200u);
}

TEST(SignatureIndex, KeepsTheQuirksOfTheLineRules) {
    const std::vector<std::byte> bytes{std::byte{0x55}, std::byte{0x8B}, std::byte{0xEC},
                                       std::byte{0x6A}, std::byte{0xFF}, std::byte{0x68}};
    const TMemorySource file(bytes);
    const struct {
        const char* Name;
        std::string Database;
        std::string Answer;
    } cases[] = {
        {"the first of two matches", "[A=558B]\n[B=558BEC]\n", "A"},
        {"a lower-case pattern never matches", "[a=558bec]\n[B=55]\n", "B"},
        {"text after ']' never matches", "[A=558B]x\n[B=55]\n", "B"},
        {"a blank line matches with no name", "[X=00]\n\n[B=55]\n", "Unknown!"},
        {"no ']' matches every file", "[X=00]\n[Cut=00\n[B=55]\n", "Cut"},
        {"blanks shift the name", "  [AB=558BEC6A]\n", "AB=5"},
        {"past the end reads zero", "[Z=558BEC6AFF6800000000]\n", "Z"},
        {"an odd pattern compares a high digit", "[Odd=558BE]\n", "Odd"},
        {"a zero byte cuts the line", std::string("[Zero=00\0]\n[B=55]\n", 17), "Zero"},
        {"nothing after a Ctrl-Z", "[X=00]\n\x1A[B=55]\n", "Unknown!"},
        {"only the first 1000 characters", "[Long=" + std::string(1000, '5') + "]\n", "Long"},
        {"wildcards only", "[X=00]\n[W=::::]\n[B=55]\n", "W"},
        {"a half-fixed byte", "[H=5:8:E]\n", "H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TIndexed indexed(c.Database);
        ASSERT_TRUE(indexed.Index);
        EXPECT_EQ(indexed.SignInfo(file, 0), c.Answer);
        EXPECT_EQ(ScanName(c.Database, file, 0), c.Answer);
        EXPECT_EQ(indexed.Matches(file, 0), ScanMatches(c.Database, file, 0));
    }
}

// Lines that share their anchor and the bytes beside it pass the table's test for a file that
// holds those bytes; reading thousands of them back would cost more than a scan, so the file is
// scanned instead, with the scan's answers.
TEST(SignatureIndex, ScansWhereTheTableWouldCostMore) {
    std::mt19937 random(5);
    std::vector<std::byte> bytes(64);
    for (std::byte& b : bytes) b = std::byte(random() % 256);
    const TMemorySource file(bytes);
    const std::string fileHex = StrToHex(bytes);
    std::string database;
    for (int line = 1; line <= 5000; ++line) {
        // The first 24 bytes as the file's, then a byte of its own that the file lacks, except on
        // two lines.
        std::string pattern = fileHex.substr(0, 48);
        pattern += line == 4000 || line == 4700 ? fileHex.substr(48, 2) : "::";
        pattern += fileHex[50] == '0' ? '1' : '0';
        if (line == 4000 || line == 4700) pattern.back() = fileHex[50];
        database += "[N" + std::to_string(line) + "=" + pattern + ":]\n";
    }
    const TIndexed indexed(database);
    ASSERT_TRUE(indexed.Index);
    TSignatureIndex::TQueryCost cost;
    EXPECT_EQ(indexed.Index->SignInfo(file, 0, &cost), "N4000");
    EXPECT_TRUE(cost.Scanned);
    const auto matches = indexed.Index->Matches(file, 0, &cost);
    EXPECT_TRUE(cost.Scanned);
    EXPECT_EQ(matches, ScanMatches(database, file, 0));
    EXPECT_EQ(matches, (std::vector<TSignatureMatch>{{4000, "N4000"}, {4700, "N4700"}}));

    // A file that lacks the shared bytes is answered from the table.
    std::vector<std::byte> other(bytes);
    for (std::size_t i = 0; i < 26; ++i) other[i] = ~other[i];
    const TMemorySource otherFile(other);
    EXPECT_EQ(indexed.Index->SignInfo(otherFile, 0, &cost), "Unknown!");
    EXPECT_FALSE(cost.Scanned);
    EXPECT_EQ(cost.ReadBacks, 0u);
}

TEST(SignatureIndex, RefusesADatabaseThatWouldTakeMoreThanItsLimit) {
    const std::string blanks(100000, '\n');  // every line matches every file
    EXPECT_EQ(
        TSignatureIndex::Read(std::make_unique<TTextStream>(blanks), {.Memory = blanks.size()}),
        nullptr);
    EXPECT_EQ(TSignatureIndex::Read(
                  std::make_unique<TTextStream>(blanks),
                  {.Memory = blanks.size(), .Threads = 3, .PartBytes = 1, .RunParts = OnThreads}),
              nullptr);
    for (const TSignatureIndex::TLimits& limits : {TSignatureIndex::TLimits{}, InParts}) {
        const auto index = TSignatureIndex::Read(std::make_unique<TTextStream>(blanks), limits);
        ASSERT_TRUE(index);
        EXPECT_EQ(index->Lines(), blanks.size());
    }
}

// A Ctrl-Z where a line begins ends the database, in whichever part it falls: no line after it
// counts, however many parts come after.
TEST(SignatureIndex, EndsAtACtrlZInAnyPart) {
    const std::vector<std::byte> bytes(16, std::byte{0x90});
    const TMemorySource file(bytes);
    std::string database;
    for (int line = 0; line < 50; ++line) database += "[Miss" + std::to_string(line) + "=91]\n";
    database += "\x1A[Late=]\n";  // would match every file
    for (int line = 0; line < 50; ++line) database += "[After" + std::to_string(line) + "=90]\n";
    for (const unsigned threads : {2u, 3u, 5u, 64u}) {
        SCOPED_TRACE(threads);
        const TIndexed indexed(database,
                               {.Threads = threads, .PartBytes = 1, .RunParts = OnThreads});
        ASSERT_TRUE(indexed.Index);
        EXPECT_EQ(indexed.Index->Lines(), 50u);
        EXPECT_EQ(indexed.SignInfo(file, 0), ScanName(database, file, 0));
        EXPECT_EQ(indexed.SignInfo(file, 0), "Unknown!");
        EXPECT_TRUE(indexed.Matches(file, 0).empty());
    }
}

}  // namespace
}  // namespace tarsik
