#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "cli/Report.h"
#include "inspection/text/TerminalText.h"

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

// The imports are written as text, not as a JSON tree; what a tree would write is the reference,
// for names holding every byte there is.
TEST(ReportTableTest, ImportsJsonIsWhatATreeWouldWrite) {
    tarsik::facts::TFileFacts facts;
    facts.Report.Stage = TInspectStage::PeImage;
    TImportedModule module{"M\xE9\"\\.dll", true, {}, {}};
    nlohmann::ordered_json functions = nlohmann::ordered_json::array();
    for (unsigned byte = 0; byte < 256; ++byte) {
        const std::string name = "a" + std::string(1, static_cast<char>(byte)) + "z";
        module.AddByName(name, static_cast<std::uint16_t>(byte * 257));
        functions.push_back({{"name", Latin1ToUtf8(name)}, {"hint", byte * 257}});
    }
    module.AddByOrdinal(65535);
    functions.push_back({{"ordinal", 65535}});
    facts.Imports = TImports{{module, TImportedModule{}}};
    const nlohmann::ordered_json modules = nlohmann::ordered_json::array(
        {{{"module", Latin1ToUtf8(module.Name)}, {"delayed", true}, {"functions", functions}},
         {{"module", ""}, {"delayed", false}, {"functions", nlohmann::ordered_json::array()}}});
    const std::string expected =
        modules.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);

    std::ostringstream out;
    cli::WriteJsonLine(out, facts);
    const std::string line = out.str();
    const std::string key = "\"imports\":";
    const std::size_t at = line.find(key);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(line.substr(at + key.size(), expected.size()), expected);
}

}  // namespace
}  // namespace tarsik::test
