// Debug records, TLS callbacks and the .NET header as tarsik-cli reports them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "CliRun.h"
#include "support/PeBuilder.h"
#include "support/TestFiles.h"

namespace tarsik::test {
namespace {

using json = nlohmann::ordered_json;

const std::string Samples = TARSIK_TEST_DATA_DIR "/samples/";

json ReportOf(const std::string& path) {
    const TCliResult result = RunCli({"--json", path}, Samples);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    return json::parse(result.Out);
}

TEST(DebugTlsClrReport, SampleProgramsInJson) {
    const json gcc = ReportOf(Samples + "gcc-x86-64-console-O2.exe");
    EXPECT_EQ(gcc["debug"], json::array());
    EXPECT_EQ(gcc["clr"], nullptr);
    EXPECT_EQ(gcc["tls_callbacks"]["address_of_callbacks"], "0000000140009038");
    EXPECT_EQ(gcc["tls_callbacks"]["callbacks"], json({"0000000140001640", "0000000140001610"}));
    EXPECT_EQ(gcc["tls_callbacks"]["callbacks_cut"], false);

    const json mcs = ReportOf(Samples + "mcs-x86-console.exe");
    EXPECT_EQ(mcs["tls_callbacks"], nullptr);
    const json& clr = mcs["clr"];
    EXPECT_EQ(clr["runtime_version"], "2.5");
    EXPECT_EQ(clr["flag_names"], json({"il_only", "32bit_required"}));
    EXPECT_EQ(clr["entry_point_token"], "06000001");
    EXPECT_EQ(clr["entry_point_rva"], nullptr);
    EXPECT_EQ(clr["metadata_version"], "v4.0.30319");
    EXPECT_EQ(clr["streams"][0],
              json({{"name", "#~"}, {"offset", "0000006C"}, {"size", "000000BC"}}));
    EXPECT_EQ(clr["streams"].size(), 5u);
}

TEST(DebugTlsClrReport, ACodeViewPathWithBadBytesAndALongListInText) {
    // A CodeView path that is not UTF-8, and 30 records, of which the text shows 20 unless --all.
    TPeBuilder builder;
    builder.DataSection().Directory(6, TPeBuilder::DataRva, 28 * 30);
    builder.Words32At(TPeBuilder::DataOffset, {0, 0, 0, 2, 0x40, 0, 0x700});
    builder.TextAt(0x700, "RSDS").TextAt(0x718, "C:\\b\xE9\x01.pdb");
    TTempDir dir;
    dir.Write("debug.exe", builder.Build());
    const TCliResult asJson = RunCli({"--json", "debug.exe"}, dir.Path());
    ASSERT_EQ(asJson.ExitCode, 0) << asJson.Err;
    const json report = json::parse(asJson.Out);
    ASSERT_EQ(report["debug"].size(), 30u);
    // The backslash is doubled, so that it never reads as the start of an escaped byte.
    EXPECT_EQ(report["debug"][0]["codeview"]["path"], "C:\\\\b\\xE9\\x01.pdb");
    EXPECT_EQ(report["debug"][1]["type_name"], "Unknown");

    const TCliResult text = RunCli({"debug.exe"}, dir.Path());
    EXPECT_NE(text.Out.find("      PDB:                  C:\\\\b\\xE9\\x01.pdb\n"),
              std::string::npos)
        << text.Out;
    EXPECT_NE(text.Out.find("    ... 10 more (--all shows them)\n"), std::string::npos);
    const TCliResult all = RunCli({"--all", "debug.exe"}, dir.Path());
    EXPECT_EQ(all.Out.find("more (--all"), std::string::npos);
}

}  // namespace
}  // namespace tarsik::test
