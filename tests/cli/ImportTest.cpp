#include <gtest/gtest.h>

#include <random>
#include <string>

#include "CliRun.h"
#include "support/TestFiles.h"

namespace tarsik::test {
namespace {

// The sectioned layout for a one-line database of well-formed entries: "[NAME=PATTERN]" becomes
// a section named NAME with the pattern's bytes, "::" written "??".
std::string ToSections(const std::string& database) {
    std::string out = "; exported\n";
    for (const std::string& line : Lines(database)) {
        const std::size_t eq = line.find('=');
        const std::string name = line.substr(1, eq - 1);
        const std::string pattern = line.substr(eq + 1, line.size() - eq - 2);
        out += "[" + name + "]\nsignature =";
        for (std::size_t i = 0; i < pattern.size(); i += 2) {
            out += ' ';
            for (const char c : pattern.substr(i, 2)) out += c == ':' ? '?' : c;
        }
        out += "\nep_only = true\n\n";
    }
    return out;
}

// Entries of the usual shape, and names that a careless converter would get wrong.
std::string SyntheticDatabase(std::size_t lines) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    static const char* const Awkward[] = {
        "",
        "  Leading and trailing blanks  ",
        "Brackets [inside it",
        "; not a comment",
        "[Double open",
        "Caf\xE9 \xA9 Latin-1",
        "Tab\there",
        "\"Quoted\" -> 'Maker'",
    };
    std::mt19937 random(13);
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string name = i % 97 < std::size(Awkward)
                               ? Awkward[i % 97]
                               : "Name " + std::to_string(i) + " v" + std::to_string(i % 10) + "." +
                                     std::to_string(i % 100) + " -> Maker " +
                                     std::to_string(i % 31);
        std::string pattern;
        const std::size_t bytes = 1 + random() % (i % 500 == 0 ? 470 : 40);
        for (std::size_t b = 0; b < bytes; ++b) {
            const auto kind = random() % 10;
            pattern += kind == 0 ? ':' : Digits[random() % 16];
            pattern += kind <= 1 ? ':' : Digits[random() % 16];
        }
        text += "[" + name + "=" + pattern + "]\n";
    }
    return text;
}

TEST(ImportIniTest, SectionsBackToOneLinePerEntryGiveTheSameBytes) {
    const TTempDir dir;
    const std::string database = SyntheticDatabase(5000);
    dir.Write("sections.ini", ToSections(database));
    const TCliResult result = RunCli({"--import-ini", "sections.ini"}, dir.Path());
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Err, "");
    const std::vector<std::string> back = Lines(result.Out);
    const std::vector<std::string> lines = Lines(database);
    ASSERT_EQ(back.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(back[i], lines[i]) << "line " << i + 1;
    EXPECT_TRUE(result.Out == database) << "the line breaks changed";
}

TEST(ImportIniTest, ConvertsUsableEntriesAndNamesEachOneLeftOut) {
    const TTempDir dir;
    const std::string longest(996, 'A');  // "[N=" pattern "]": exactly 1000 characters
    std::string sections =
        "; a comment before any section\n"
        "signature = 90\n"  // belongs to no entry
        "[Plain v1.0 -> Maker]\n"
        "  Signature  =  55 8b Ec ?? 6? ?a  \r\n"
        "EP_ONLY = True\n"
        "\n"
        "[Not at the entry point]\n"
        "signature = 55\n"
        "ep_only = false\n"
        "[Lone nibble]\n"
        "signature = 55 8\n"
        "ep_only = true\n"
        "[Three digits]\n"
        "signature = 558 B\n"
        "ep_only = true\n"
        "[Odd character]\n"
        "ep_only = true\n"
        "signature = 55 G0\n"
        "[Empty]\n"
        "signature =\n"
        "ep_only = true\n"
        "[Missing]\n"
        "; no signature at all\n"
        "ep_only = true\n"
        "[A=B]C]  \n"
        "signature = 00\n"
        "ep_only = true\n"
        "[N]\n"
        "signature = ";
    for (std::size_t i = 0; i < longest.size(); i += 2) sections += "AA ";
    sections +=
        "\nep_only = true\n"
        "[NN]\n"
        "signature = ";
    for (std::size_t i = 0; i < longest.size(); i += 2) sections += "AA ";
    sections += "\nep_only = true\n";
    dir.Write("in.ini", sections);

    const TCliResult result = RunCli({"--import-ini", "in.ini"}, dir.Path());
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Out, "[Plain v1.0 -> Maker=558BEC::6::A]\n[A-B-C=00]\n[N=" + longest + "]\n");
    const std::vector<std::string> skipped = Lines(result.Err);
    const std::vector<std::string> expectedStarts{
        "in.ini:7: skipped: not an entry-point",
        "in.ini:10: skipped: token \"8\"",
        "in.ini:13: skipped: token \"558\"",
        "in.ini:16: skipped: token \"G0\"",
        "in.ini:19: skipped: empty signature",
        "in.ini:22: skipped: no signature",
        "in.ini:31: skipped: the line would be 1001 characters"};
    ASSERT_EQ(skipped.size(), expectedStarts.size()) << result.Err;
    for (std::size_t i = 0; i < skipped.size(); ++i)
        EXPECT_EQ(skipped[i].rfind(expectedStarts[i], 0), 0u) << skipped[i];
}

TEST(ImportIniTest, AFileThatCannotBeReadIsAUsageError) {
    const TTempDir dir;
    std::filesystem::create_directory(dir.Path() / "folder");
    for (const char* source : {"missing.ini", "folder"}) {
        const TCliResult result = RunCli({"--import-ini", source}, dir.Path());
        EXPECT_EQ(result.ExitCode, 2) << source;
        EXPECT_EQ(result.Out, "");
        EXPECT_NE(result.Err.find(source), std::string::npos) << result.Err;
    }
}

}  // namespace
}  // namespace tarsik::test
