#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "cli/Report.h"

namespace tarsik::test {
namespace {

std::string Cut(std::size_t count, bool all) {
    std::ostringstream out;
    cli::TTextOut text(out, {.All = all});
    text.CutList(count, "    ", [&](std::size_t i) { out << "    " << i << '\n'; });
    return out.str();
}

std::string Numbers(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "    " + std::to_string(i) + '\n';
    return text;
}

TEST(ReportTableTest, LongListsAreCutWithACountUnlessAll) {
    constexpr std::size_t cut = cli::TTextOut::ListCut;
    EXPECT_EQ(Cut(0, false), "");
    EXPECT_EQ(Cut(cut, false), Numbers(cut));
    EXPECT_EQ(Cut(cut + 1, false), Numbers(cut) + "    ... 1 more (--all shows them)\n");
    EXPECT_EQ(Cut(cut + 5, true), Numbers(cut + 5));
}

// A key written twice would make a JSON object whose readers disagree on its value.
TEST(ReportTableTest, EveryKeyOnceAndEveryRowShownSomewhere) {
    std::set<std::string_view> keys;
    for (const cli::TReportRow& row : cli::ReportRows()) {
        EXPECT_TRUE(row.Json || row.Text) << row.Key;
        EXPECT_EQ(row.Key.empty(), row.Json == nullptr) << row.Key;
        if (!row.Key.empty()) {
            EXPECT_TRUE(keys.insert(row.Key).second) << row.Key;
        }
    }
}

}  // namespace
}  // namespace tarsik::test
