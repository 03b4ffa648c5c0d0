#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "CliRun.h"
#include "inspection/SignatureLint.h"
#include "support/TestFiles.h"
#include "tests/support/TextStream.h"

namespace tarsik::test {
namespace {

using K = TLintKind;

struct TLintCase {
    std::string Line;  // without its line break
    std::vector<K> Kinds;
    const char* InText = "";  // a piece of the first finding's text
};

// One database, line by line, with what the linter must say about each line.
const std::vector<TLintCase>& Table() {
    static const std::vector<TLintCase> table{
        {"[Good=558BEC]", {}},
        {"[Lower=55e8]", {K::NeverMatches}, "lower-case"},
        {"[Tail=5589]x", {K::NeverMatches}, "after ']'"},
        {"  [Shift=CD]", {K::NameShifted}, "\"Shift=C\""},
        {"[Same=558BEC]", {K::Shadowed}, "line 1 (\"Good\")"},
        {"[Longer=558BEC6A]", {K::Shadowed}, "more general"},
        {"[Wild=E8::::::::5D]", {}},
        {"[WildLater=E8123456785D81]", {K::Shadowed}, "line 7"},
        {"[Sample=6A12]", {}},
        {"[Mixed=6A::]", {}},  // the earlier digit does not cover a later wildcard
        {"[Odd=6A1]", {}},     // shorter than every earlier candidate
        {"[Odd2=6A12F]", {K::Shadowed}, "line 9"},  // the earliest winner is named
        {"[=6A00]", {K::EmptyName, K::Shadowed}},
        {"Name=AB]", {K::NameShifted}, "\"Nam\""},
        {std::string("[Cut=68\0 00]", 11), {K::CutByZero, K::MatchesEveryFile}},
        {"[Long=" + std::string(1100, '9') + "]", {K::Truncated, K::MatchesEveryFile}},
        {"", {K::MatchesEveryFile}, "blank"},
        {"]xx", {K::MatchesEveryFile}, "first"},
        {"[X=", {K::MatchesEveryFile}, "no ']'"},
        {"[X]=", {K::MatchesEveryFile}, "last"},
        {"[Any=::::]", {K::MatchesEveryFile}, "wildcards"},
        {"[None=]", {K::MatchesEveryFile}, "\"None\""},
        // Hidden by the lines above that match every file; they already say so.
        {"[Good2=558BEC]", {}},
    };
    return table;
}

std::string TableDatabase() {
    std::string text;
    for (std::size_t i = 0; i < Table().size(); ++i)
        text += Table()[i].Line + (i == 0 ? "\r\n" : "\n");
    return text + "\x1A[After=00]\n[Later=01]\n";
}

TEST(SignatureLintTest, ReportsEachLineThatDoesNotDoWhatItSeems) {
    TTextStream database(TableDatabase(), 7);
    const std::vector<TLintFinding> findings = LintDatabase(database);

    std::vector<std::pair<std::size_t, K>> expected;
    for (std::size_t i = 0; i < Table().size(); ++i)
        for (const K kind : Table()[i].Kinds) expected.emplace_back(i + 1, kind);
    expected.emplace_back(Table().size() + 1, K::EndedByCtrlZ);

    std::vector<std::pair<std::size_t, K>> actual;
    for (const TLintFinding& finding : findings) actual.emplace_back(finding.Line, finding.Kind);
    ASSERT_EQ(actual, expected);

    for (std::size_t i = 0; i < Table().size(); ++i) {
        const TLintCase& c = Table()[i];
        if (*c.InText == '\0') continue;
        const auto found = std::find_if(findings.begin(), findings.end(),
                                        [&](const TLintFinding& f) { return f.Line == i + 1; });
        ASSERT_NE(found, findings.end());
        EXPECT_NE(found->Text.find(c.InText), std::string::npos)
            << "line " << i + 1 << ": " << found->Text;
    }
}

// The shadow index against the plain definition: the earliest earlier pattern, no longer, whose
// every position is ":" or the same digit. A small alphabet makes such pairs common.
TEST(SignatureLintTest, ShadowedEntriesAgreeWithComparingEveryEarlierPattern) {
    std::mt19937 random(7);
    std::vector<std::string> patterns;
    std::string text;
    for (int i = 0; i < 400; ++i) {
        std::string pattern;
        const std::size_t length = 1 + random() % 9;
        for (std::size_t j = 0; j < length; ++j) pattern += "5A:"[random() % 3];
        if (pattern.find_first_not_of(':') == std::string::npos) pattern[0] = '5';
        patterns.push_back(pattern);
        text += "[N" + std::to_string(i) + "=" + pattern + "]\n";
    }

    std::vector<std::pair<std::size_t, std::string>> expected;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            const std::string& earlier = patterns[j];
            bool wins = earlier.size() <= patterns[i].size();
            for (std::size_t k = 0; wins && k < earlier.size(); ++k)
                wins = earlier[k] == ':' || earlier[k] == patterns[i][k];
            if (wins) {
                expected.emplace_back(i + 1, "line " + std::to_string(j + 1) + " ");
                break;
            }
        }
    }

    TTextStream database(text, 4096);
    std::vector<std::pair<std::size_t, std::string>> actual;
    for (const TLintFinding& finding : LintDatabase(database)) {
        ASSERT_EQ(finding.Kind, K::Shadowed) << finding.Text;
        actual.emplace_back(finding.Line, finding.Text.substr(0, finding.Text.find('(')));
    }
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(actual, expected);
}

TEST(SignatureLintTest, CommandLineExitsOneOnlyWhenSomethingWasFound) {
    const TTempDir dir;
    dir.Write("clean.txt", "[A=558BEC]\n[B=E8::::::::5D]\n[C=6A00]");
    dir.Write("table.txt", TableDatabase());

    const TCliResult clean = RunCli({"--lint-db", "clean.txt"}, dir.Path());
    EXPECT_EQ(clean.ExitCode, 0);
    EXPECT_EQ(clean.Out, "");
    EXPECT_EQ(clean.Err, "");

    const TCliResult table = RunCli({"--lint-db", "table.txt"}, dir.Path());
    EXPECT_EQ(table.ExitCode, 1);
    EXPECT_EQ(table.Err, "");
    const std::vector<std::string> lines = Lines(table.Out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("table.txt:2: never-matches: ", 0), 0u) << lines[0];

    const TCliResult missing = RunCli({"--lint-db", "missing.txt"}, dir.Path());
    EXPECT_EQ(missing.ExitCode, 2);
    EXPECT_EQ(missing.Out, "");
    EXPECT_NE(missing.Err.find("missing.txt"), std::string::npos);
}

}  // namespace
}  // namespace tarsik::test
