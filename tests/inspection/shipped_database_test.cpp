// The shipped database against the programs its entries were read from and against the shared
// corpus, read as the window reads a file: the entry point's offset from the image reader, then
// every line of the database over the bytes there. A sample must be named by its own family's
// entries and by no other's; a hand-made corpus file must be named by none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/image/ImageReport.h"
#include "inspection/io/FileSource.h"
#include "inspection/signatures/Signatures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TextStream.h"

namespace tarsik {
namespace {

const std::filesystem::path SamplesDir = TARSIK_SAMPLES_DIR;

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "Go (amd64)" belongs to the family "Go": a name's family is what comes before its brackets.
std::string FamilyOf(std::string_view name) { return std::string(name.substr(0, name.find(" ("))); }

std::vector<TSignatureMatch> MatchesOf(const std::filesystem::path& file) {
    const std::vector<std::byte> bytes = test::ReadWholeFile(file);
    const TMemorySource source(bytes);
    const TImageReport report = InspectImage(source);
    if (report.Stage == TInspectStage::NoDosHeader) return {};
    test::TTextStream database(ReadText(TARSIK_DATABASE_SOURCE));
    return SignMatches(database, source, report.EpFileOffset);
}

std::string Describe(const std::vector<TSignatureMatch>& matches) {
    std::string text;
    for (const TSignatureMatch& match : matches)
        text += "\n  line " + std::to_string(match.Line) + ": " + match.Name;
    return text.empty() ? " none" : text;
}

// Each committed sample and the name the database must give it, from EXPECTED.tsv (file in the
// first column, signature in the second; "-" where only a structural detection can tell).
std::map<std::string, std::string> ExpectedSignatures() {
    std::map<std::string, std::string> expected;
    std::istringstream lines(ReadText(SamplesDir / "EXPECTED.tsv"));
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string file;
        std::string signature;
        std::getline(fields, file, '\t');
        std::getline(fields, signature, '\t');
        const auto [at, added] = expected.emplace(file, signature);
        EXPECT_EQ(at->second, signature) << file << " is listed with two signatures";
    }
    return expected;
}

TEST(ShippedDatabase, NamesEachSampleByItsOwnFamilyAlone) {
    const auto expected = ExpectedSignatures();
    ASSERT_FALSE(expected.empty());
    for (const auto& [file, signature] : expected) {
        SCOPED_TRACE(file);
        const auto matches = MatchesOf(SamplesDir / file);
        if (signature == "-") {
            EXPECT_TRUE(matches.empty()) << "matched:" << Describe(matches);
            continue;
        }
        EXPECT_EQ(IdentificationOf(matches), signature) << "matched:" << Describe(matches);
        for (const TSignatureMatch& match : matches)
            EXPECT_EQ(FamilyOf(match.Name), FamilyOf(signature))
                << "another family's entry, line " << match.Line << ": " << match.Name;
    }
}

TEST(ShippedDatabase, EverySampleIsListedAndEveryEntryNamesOne) {
    const auto expected = ExpectedSignatures();
    std::set<std::string> onDisk;
    for (const auto& path : test::FilesIn(SamplesDir))
        if (path.filename() != "EXPECTED.tsv") onDisk.insert(path.filename().string());
    std::set<std::string> listed;
    for (const auto& entry : expected) listed.insert(entry.first);
    EXPECT_EQ(onDisk, listed);

    // An entry that names none of the programs it was read from has gone wrong.
    std::set<std::string> named;
    for (const auto& entry : expected) named.insert(entry.second);
    std::istringstream lines(ReadText(TARSIK_DATABASE_SOURCE));
    std::string line;
    while (std::getline(lines, line)) {
        const TEntryCut cut = CutEntry(std::string_view(line));
        EXPECT_TRUE(named.contains(std::string(cut.EntryName)))
            << "no sample is named " << cut.EntryName;
    }
}

// The corpus is hand-made, save a few files that a real compiler wrote; those alone may be named,
// and only by what they are.
TEST(ShippedDatabase, NamesNoHandMadeCorpusFile) {
    const auto dir = test::CorpusDir();
    if (!dir) GTEST_SKIP() << "the shared corpus is not there";
    const std::map<std::string, std::string> genuine = {
        {"dotnet20.exe", ".NET assembly (x86 or AnyCPU)"},  // a C# compiler's hello world
    };
    std::size_t checked = 0;
    for (const auto& path : test::FilesIn(*dir)) {
        const std::string file = path.filename().string();
        SCOPED_TRACE(file);
        const auto matches = MatchesOf(path);
        const auto it = genuine.find(file);
        if (it == genuine.end()) {
            EXPECT_TRUE(matches.empty()) << "matched:" << Describe(matches);
        } else {
            ASSERT_EQ(matches.size(), 1u) << "matched:" << Describe(matches);
            EXPECT_EQ(matches[0].Name, it->second);
        }
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace tarsik
