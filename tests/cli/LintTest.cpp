#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

#include "CliRun.h"
#include "inspection/signatures/SignatureLint.h"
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
        // Trailing wildcards agree with anything: the line above asks only for 6A.
        {"[Odd=6A1]", {K::Shadowed}, "line 10"},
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

// The shadow rule against its meaning, by a model that tries every file: a line is shadowed by
// the first earlier line that matches every file it matches. Files are the hexadecimal texts of
// the pattern's length over 5, A and 0 (0 standing for every other digit), which is all a pattern
// over 5, A and ":" can tell apart; a small alphabet makes shadowing pairs common.
TEST(SignatureLintTest, ShadowedEntriesAgreeWithAModelThatTriesEveryFile) {
    constexpr std::size_t Longest = 5;
    std::vector<std::string> files{""};
    for (std::size_t i = 0; i < Longest; ++i) {
        std::vector<std::string> longer;
        for (const std::string& file : files)
            for (const char digit : {'5', 'A', '0'}) longer.push_back(file + digit);
        files = std::move(longer);
    }
    const auto matches = [](const std::string& pattern, const std::string& file) {
        for (std::size_t i = 0; i < pattern.size(); ++i)
            if (pattern[i] != ':' && pattern[i] != file[i]) return false;
        return true;
    };

    std::mt19937 random(7);
    std::vector<std::string> patterns;
    std::string text;
    for (int i = 0; i < 300; ++i) {
        std::string pattern;
        const std::size_t length = 1 + random() % Longest;
        for (std::size_t j = 0; j < length; ++j) pattern += "5A:"[random() % 3];
        if (pattern.find_first_not_of(':') == std::string::npos) pattern[0] = '5';
        patterns.push_back(pattern);
        text += "[N" + std::to_string(i) + "=" + pattern + "]\n";
    }

    std::vector<std::pair<std::size_t, std::string>> expected;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            const bool wins = std::all_of(files.begin(), files.end(), [&](const std::string& f) {
                return !matches(patterns[i], f) || matches(patterns[j], f);
            });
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
    // The case that was missed: trailing wildcards of an earlier, longer pattern.
    TTextStream shadowed("[A=4D5A::]\n[B=4D5A]\n");
    const auto findings = LintDatabase(shadowed);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].Line, 2u);
    EXPECT_EQ(findings[0].Kind, K::Shadowed);
}

// The search for an earlier entry that hides a line is bounded in proportion to the line, so that
// no database makes linting quadratic; a line whose search was cut short says so. Here every
// earlier entry agrees with the later one up to a run of wildcards that grows line by line, and
// differs just after it: comparing with all of them would cost the square of their number.
TEST(SignatureLintTest, ASearchCutShortIsSaidToBe) {
    std::string text;
    for (std::size_t j = 0; j < 890; ++j)
        text += "[E" + std::to_string(j) + "=0" + std::string(j, ':') + "2:3]\n";
    text += "[Late=0" + std::string(900, '2') + "]\n";
    TTextStream database(text, 4096);
    const std::vector<TLintFinding> findings = LintDatabase(database);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].Line, 891u);
    EXPECT_EQ(findings[0].Kind, K::CheckBounded);
    EXPECT_NE(findings[0].Text.find("stopped after"), std::string::npos) << findings[0].Text;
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
