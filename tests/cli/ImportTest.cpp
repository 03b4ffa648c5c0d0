#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CliRun.h"
#include "support/TestFiles.h"

namespace tarsik::test {
namespace {

using namespace std::string_literals;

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
    // (An empty name is left out: its line would answer "Unknown!" and hide every later line.)
    static const char* const Awkward[] = {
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

// Inputs that once lost entries without a word: each entry is either written or named.
TEST(ImportIniTest, EveryEntryIsWrittenOrNamed) {
    const struct {
        const char* what;
        std::string in;
        std::string out;
        std::vector<std::string> err;
    } cases[] = {
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF[A]\nsignature = 55\nep_only = true\n",
         "[A=55]\n",
         {}},
        {"CR-only line ends",
         "[A]\rsignature = 55\rep_only = true\r[B]\rsignature = 5\rep_only = true\r",
         "[A=55]\n",
         {"in.ini:4: skipped: token \"5\" has 1 character; a byte takes two, each a "
          "hexadecimal digit or '?'"}},
        {"a zero byte before a header",
         "[A]\nsignature = 55\nep_only = true\n\0[B]\nsignature = 66\nep_only = true\n"s,
         "[A=55]\n",
         {"in.ini:4: skipped: text before the \"[\" of a section header: \"\\x00[B]\""}},
        {"a line that is no key in a section",
         "[A]\nsignature = 55\nep_only\n[B]\nsignature = 66\nep_only = true\n",
         "[B=66]\n",
         {"in.ini:1: skipped: line 3 is not a key, a section header or a comment: \"ep_only\""}},
        {"empty names",
         "[]\nsignature = 55\nep_only = true\n[\nsignature = 55\nep_only = true\n",
         "",
         {"in.ini:1: skipped: empty name: the line would answer \"Unknown!\" and hide every later "
          "line",
          "in.ini:4: skipped: empty name: the line would answer \"Unknown!\" and hide every later "
          "line"}},
        {"a character that is no digit",
         "[A]\nsignature = 55 G0\nep_only = true\n",
         "",
         {"in.ini:1: skipped: token \"G0\": 'G' is not a hexadecimal digit or '?'"}},
    };
    const TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("in.ini", c.in);
        const TCliResult result = RunCli({"--import-ini", "in.ini"}, dir.Path());
        EXPECT_EQ(result.ExitCode, 0);
        EXPECT_EQ(result.Out, c.out);
        EXPECT_EQ(Lines(result.Err), c.err);
    }
}

TEST(ImportIniTest, Utf16TextIsRefused) {
    const TTempDir dir;
    for (const std::string mark : {"\xFF\xFE", "\xFE\xFF"}) {
        dir.Write("in.ini", mark + "[\0A\0]\0\n\0"s);
        const TCliResult result = RunCli({"--import-ini", "in.ini"}, dir.Path());
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Err,
                  "tarsik-cli: --import-ini in.ini: UTF-16 text; save it as UTF-8 "
                  "first\n");
    }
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
