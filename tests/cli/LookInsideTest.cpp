// What tarsik-cli shows of a file's inside on request: strings, the entry point's code, the
// batch table and the pieces written to a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRun.h"
#include "cli/Csv.h"
#include "inspection/code/EntryCode.h"
#include "support/TestFiles.h"

namespace tarsik::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

const fs::path Samples = fs::path(TARSIK_TEST_DATA_DIR) / "samples";

TEST(LookInside, StringsAreOptInWithTheirPlacesAndKinds) {
    const fs::path sample = Samples / "nsis-x86-unicode-zlib.exe";
    const TCliResult plain = RunCli({"--json", sample.string()}, Samples);
    EXPECT_FALSE(json::parse(plain.Out).contains("strings"));

    const TCliResult result =
        RunCli({"--json", "--strings", "--min-string", "6", sample.string()}, Samples);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const json strings = json::parse(result.Out)["strings"];
    EXPECT_EQ(strings["min_length"], 6);
    EXPECT_EQ(strings["cap_reached"], false);
    ASSERT_EQ(strings["count"], strings["list"].size());
    bool dosStub = false, wideInResources = false, api = false, url = false;
    std::uint64_t previous = 0;
    for (const json& s : strings["list"]) {
        const std::uint64_t offset = std::stoull(s["offset"].get<std::string>(), nullptr, 16);
        EXPECT_LE(previous, offset);
        previous = offset;
        EXPECT_GE(s["length"].get<std::size_t>(), 6u);
        dosStub |=
            s["text"] == "!This program cannot be run in DOS mode." && s["place"] == "header";
        wideInResources |= s["encoding"] == "utf-16le" && s["place"] == ".rsrc";
        api |= s["kind"] == "api";
        url |= s["kind"] == "url";
    }
    EXPECT_TRUE(dosStub);
    EXPECT_TRUE(wideInResources);  // the dialogs' captions
    EXPECT_TRUE(api);
    EXPECT_TRUE(url);  // NSIS names its home page
}

TEST(LookInside, EntryCodeNamesItsImports) {
    const TCliResult result =
        RunCli({"--json", "--disasm", "1", (Samples / "mcs-x86-console.exe").string()}, Samples);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const json code = json::parse(result.Out)["entry_code"];
    if (!DisassemblyAvailable()) {
        EXPECT_EQ(code["problem"], "disassembly is not available in this build");
        return;
    }
    ASSERT_EQ(code["instructions"].size(), 1u);
    EXPECT_EQ(code["instructions"][0]["mnemonic"], "jmp");
    EXPECT_EQ(code["instructions"][0]["target_import"], "mscoree.dll!_CorExeMain");
    EXPECT_EQ(RunCli({"--disasm", "0", "x"}, Samples).ExitCode, 2);
}

TEST(LookInside, CsvFieldsQuotedAsRfc4180Asks) {
    const struct {
        std::string_view Text, Field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" padded", "\" padded\""},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::CsvField(c.Text), c.Field) << c.Text;
}

TEST(LookInside, CsvBatchHasAHeaderAndARowPerFile) {
    const TTempDir dir;
    // A name with a comma and a quote, which must come back as one field.
#ifdef _WIN32
    const fs::path odd = dir.Path() / "a,b.exe";
#else
    const fs::path odd = dir.Path() / "a,\"b\".exe";
#endif
    fs::copy_file(Samples / "gcc-x86-64-gui-O2.exe", odd);
    std::ofstream(dir.Path() / "empty.bin").put('x');
    const TCliResult result = RunCli(
        {"--csv", "--columns", "file,size,format,signed", "-r", dir.Path().string()}, Samples);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const auto lines = Lines(result.Out);
    ASSERT_EQ(lines.size(), 3u) << result.Out;
    EXPECT_EQ(lines[0], "file,size,format,signed\r");
    EXPECT_EQ(lines[1], cli::CsvField(odd.string()) + "," + std::to_string(fs::file_size(odd)) +
                            ",PE32+,no\r");
    EXPECT_EQ(lines[2], cli::CsvField((dir.Path() / "empty.bin").string()) + ",1,,\r");

    const TCliResult unknown = RunCli({"--csv", "--columns", "file,nonsense", "x"}, Samples);
    EXPECT_EQ(unknown.ExitCode, 2);
    EXPECT_NE(unknown.Err.find("nonsense"), std::string::npos);
    EXPECT_EQ(RunCli({"--csv", "--json", "x"}, Samples).ExitCode, 2);
}

TEST(LookInside, CsvDefaultColumnsEndWithTheIndicatorCountTheJsonLists) {
    const fs::path sample = Samples / "nsis-x86-unicode-zlib.exe";
    const TCliResult table = RunCli({"--csv", sample.string()}, Samples);
    ASSERT_EQ(table.ExitCode, 0) << table.Err;
    const auto lines = Lines(table.Out);
    ASSERT_EQ(lines.size(), 2u) << table.Out;
    EXPECT_EQ(lines[0],
              "file,file_bytes,size,sha256,format,machine,subsystem,identification,detections,"
              "imphash,signed,digest,entropy,overlay_size,time_date_stamp_utc,"
              "number_of_sections,indicators\r");
    const json report = json::parse(RunCli({"--json", sample.string()}, Samples).Out);
    ASSERT_FALSE(report["indicators"].empty());
    EXPECT_TRUE(lines[1].ends_with("," + std::to_string(report["indicators"].size()) + "\r"))
        << lines[1];
}

TEST(LookInside, ExtractWritesNamedPiecesAndNeverOverwritesUnlessAsked) {
    const TTempDir dir;
    const fs::path out = dir.Path() / "out";
    const fs::path sample = Samples / "nsis-x86-unicode-zlib.exe";
    const TCliResult first = RunCli({"--extract", out.string(), sample.string()}, Samples);
    ASSERT_EQ(first.ExitCode, 0) << first.Err;
    EXPECT_TRUE(fs::exists(out / "manifest.xml"));
    EXPECT_TRUE(fs::exists(out / "icon.ico"));
    EXPECT_TRUE(fs::exists(out / "section_01__text.bin"));
    EXPECT_TRUE(fs::exists(out / "overlay.bin"));
    // Every piece is right inside the folder, nothing beside it.
    for (const auto& entry : fs::directory_iterator(dir.Path())) EXPECT_EQ(entry.path(), out);
    {
        std::ifstream manifest(out / "manifest.xml");
        const std::string text((std::istreambuf_iterator<char>(manifest)), {});
        EXPECT_NE(text.find("Nullsoft.NSIS.exehead"), std::string::npos);
    }

#ifndef _WIN32
    // A link where a piece goes: refused, then replaced by a file, never written through.
    const fs::path outside = dir.Path() / "outside.txt";
    std::ofstream(outside) << "keep";
    fs::remove(out / "overlay.bin");
    fs::create_symlink(outside, out / "overlay.bin");
    const TCliResult again = RunCli({"--extract", out.string(), sample.string()}, Samples);
    EXPECT_EQ(again.ExitCode, 1);
    EXPECT_NE(again.Err.find("exists"), std::string::npos);
    const TCliResult forced =
        RunCli({"--extract", out.string(), "--overwrite", sample.string()}, Samples);
    EXPECT_EQ(forced.ExitCode, 0) << forced.Err;
    EXPECT_FALSE(fs::is_symlink(out / "overlay.bin"));
    std::ifstream kept(outside);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
#endif

    EXPECT_EQ(
        RunCli({"--extract", out.string(), sample.string(), sample.string()}, Samples).ExitCode, 2);
}

}  // namespace
}  // namespace tarsik::test
