// Imports, the import hash, exports, resources, version information and the manifest as
// tarsik-cli reports them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliRun.h"
#include "support/PeBuilder.h"
#include "support/TestFiles.h"

namespace tarsik::test {
namespace {

using json = nlohmann::ordered_json;

const std::filesystem::path Samples = std::filesystem::path(TARSIK_TEST_DATA_DIR) / "samples";

json JsonOf(const std::filesystem::path& file) {
    const TCliResult result = RunCli({"--json", file.string()}, Samples);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    return json::parse(result.Out);
}

std::vector<std::string> Keys(const json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(DirectoriesReport, InstallerImportsResourcesAndManifest) {
    const json report = JsonOf(Samples / "nsis-x86-unicode-zlib.exe");
    // The MD5 of the 164 "module.function" entries objdump -p lists, taken with Python's hashlib.
    EXPECT_EQ(report["imphash"], "6f9fd465750a0db68adce98869da7d3c");
    const json& imports = report["imports"];
    ASSERT_EQ(imports.size(), 7u);
    EXPECT_EQ(Keys(imports[0]), (std::vector<std::string>{"module", "delayed", "functions"}));
    EXPECT_EQ(imports[0]["module"], "ADVAPI32.dll");
    EXPECT_EQ(imports[0]["delayed"], false);
    EXPECT_EQ(imports[0]["functions"][0],
              (json{{"name", "AdjustTokenPrivileges"}, {"hint", 1032}}));
    EXPECT_EQ(report["exports"], nullptr);

    const json& resources = report["resources"];
    ASSERT_EQ(resources.size(), 6u);
    EXPECT_EQ(resources[0], (json{{"type", 3},
                                  {"name", 1},
                                  {"language", 1033},
                                  {"rva", "00054190"},
                                  {"size", "000002E8"},
                                  {"file_offset", "00015990"},
                                  {"code_page", 0}}));
    EXPECT_EQ(report["version_info"], nullptr);
    ASSERT_TRUE(report["manifest"].is_string());
    EXPECT_NE(report["manifest"].get<std::string>().find("Nullsoft.NSIS.exehead"),
              std::string::npos);
}

TEST(DirectoriesReport, LibraryExports) {
    const json report = JsonOf(Samples / "go-amd64-dll.dll");
    EXPECT_EQ(
        report["exports"],
        (json{{"module", "go-amd64-dll.dll"},
              {"ordinal_base", 1},
              {"functions",
               {{{"ordinal", 1}, {"name", "Answer"}, {"rva", "00065FD0"}, {"forwarder", nullptr}},
                {{"ordinal", 2},
                 {"name", "_cgo_dummy_export"},
                 {"rva", "0013D760"},
                 {"forwarder", nullptr}}}},
              {"notes", json::array()}}));
    EXPECT_EQ(report["resources"], json::array());
}

// What the import, export and resource readers found wrong: a list per section in JSON (the
// exports' inside their object), a line in the readable form; an empty list for a clean file.
TEST(DirectoriesReport, ReadersNotesInBothForms) {
    TTempDir dir;
    dir.Write("outside.exe", TPeBuilder()
                                 .DataSection()
                                 .Directory(0, 0x90000, 40)
                                 .Directory(1, 0x90000, 40)
                                 .Directory(2, 0x90000, 16)
                                 .Build());
    const TCliResult asJson = RunCli({"--json", "outside.exe"}, dir.Path());
    ASSERT_EQ(asJson.ExitCode, 0) << asJson.Err;
    const json report = json::parse(asJson.Out);
    for (const json& notes :
         {report["imports_notes"], report["exports"]["notes"], report["resources_notes"]}) {
        ASSERT_TRUE(notes.is_array()) << asJson.Out;
        EXPECT_FALSE(notes.empty()) << asJson.Out;
    }
    const TCliResult text = RunCli({"outside.exe"}, dir.Path());
    EXPECT_NE(text.Out.find("  Imports:\n    (none)\n    Note:"), std::string::npos) << text.Out;
    EXPECT_NE(text.Out.find("  Resources:          0 entries\n    Note:"), std::string::npos)
        << text.Out;

    const json clean = JsonOf(Samples / "go-amd64-dll.dll");
    EXPECT_EQ(clean["imports_notes"], json::array());
    EXPECT_EQ(clean["resources_notes"], json::array());
}

// A directory entry past NumberOfRvaAndSizes keeps the header's values, as the windows show them,
// and says that it is not read: a TLS address beside no TLS.
TEST(DirectoriesReport, EntriesPastTheDeclaredCountAreMarked) {
    TTempDir dir;
    dir.Write("two.exe", TPeBuilder()
                             .DataSection()
                             .RvaAndSizes(2)
                             .Directory(1, 0x90000, 40)
                             .Directory(9, TPeBuilder::DataRva, 24)
                             .Build());
    const TCliResult asJson = RunCli({"--json", "two.exe"}, dir.Path());
    ASSERT_EQ(asJson.ExitCode, 0) << asJson.Err;
    const json report = json::parse(asJson.Out);
    EXPECT_EQ(report["directories"]["import"], (json{{"rva", "00090000"}, {"size", "00000028"}}));
    EXPECT_EQ(report["directories"]["tls"]["past_number_of_rva_and_sizes"], true);
    EXPECT_EQ(report["tls_callbacks"], nullptr);

    const TCliResult text = RunCli({"two.exe"}, dir.Path());
    EXPECT_NE(text.Out.find("    ImportTable:  00090000  00000028\n"), std::string::npos)
        << text.Out;
    EXPECT_NE(text.Out.find("  (past NumberOfRvaAndSizes)\n"), std::string::npos) << text.Out;
}

// The report's directories come from the file's array, read where the image's layout puts it: a
// PE32+ image's entries to the last (the .NET runtime header's lies past the windows' block), and
// none at all in a file that is no PE image, whatever bytes stand where its array would be.
TEST(DirectoriesReport, TheFilesArrayInEitherLayout) {
    TTempDir dir;
    const auto image = [](bool pe) {
        TPeBuilder builder;
        builder.Pe32Plus()
            .DataSection()
            .Directory(1, 0x90000, 40)
            .Directory(14, TPeBuilder::DataRva, 0x48);
        if (!pe) builder.Signature(0);
        return builder.Build();
    };
    dir.Write("clr64.exe", image(true));
    dir.Write("dosonly.exe", image(false));

    const json report = json::parse(RunCli({"--json", "clr64.exe"}, dir.Path()).Out);
    EXPECT_EQ(report["format"], "PE32+");
    EXPECT_EQ(report["directories"]["import"], (json{{"rva", "00090000"}, {"size", "00000028"}}));
    EXPECT_EQ(report["data_directories"][14]["address"], "00001000");
    EXPECT_EQ(report["data_directories"][14]["size"], "00000048");
    EXPECT_EQ(report["file_kind"]["dotnet"], true);

    const json dosOnly = json::parse(RunCli({"--json", "dosonly.exe"}, dir.Path()).Out);
    EXPECT_EQ(dosOnly["stage"], "DosOnly");
    EXPECT_EQ(dosOnly["directories"]["import"], (json{{"rva", "00000000"}, {"size", "00000000"}}));
}

TEST(DirectoriesReport, TextBlocksCutLongListsUnlessAll) {
    const std::string sample = (Samples / "nsis-x86-unicode-zlib.exe").string();
    const TCliResult cut = RunCli({sample}, Samples);
    ASSERT_EQ(cut.ExitCode, 0) << cut.Err;
    EXPECT_NE(cut.Out.find("  Imports:\n    ADVAPI32.dll (12 functions)\n"), std::string::npos);
    // KERNEL32.dll's 65 functions: 20 shown.
    EXPECT_NE(cut.Out.find("      ... 45 more (--all shows them)\n"), std::string::npos);
    EXPECT_NE(cut.Out.find("  Import hash:        6f9fd465750a0db68adce98869da7d3c\n"),
              std::string::npos);
    EXPECT_NE(cut.Out.find("  Exports:            none\n"), std::string::npos);
    EXPECT_NE(cut.Out.find("    24 (RT_MANIFEST)      1           1033    at 00054730"),
              std::string::npos);
    EXPECT_NE(cut.Out.find("  Manifest:           840 bytes\n"), std::string::npos);

    const TCliResult all = RunCli({"--all", sample}, Samples);
    EXPECT_EQ(all.Out.find("more (--all shows them)"), std::string::npos);
    EXPECT_NE(all.Out.find("      WriteFile (hint"), std::string::npos);
}

}  // namespace
}  // namespace tarsik::test

namespace tarsik::test {
namespace {

// A linker's Rich header: key, checksum, hash and each entry named; a native program without one.
TEST(DirectoriesReport, RichHeader) {
    EXPECT_EQ(JsonOf(Samples / "gcc-x86-64-console-O2.exe")["rich"], nullptr);
    const auto corpus = CorpusDir();
    if (!corpus) GTEST_SKIP() << "no shared corpus";
    const json rich = JsonOf(*corpus / "compiled.exe")["rich"];
    EXPECT_EQ(rich["key"], "92033D19");
    EXPECT_EQ(rich["checksum_matches"], true);
    EXPECT_EQ(rich["hash"], "6d4f1705fb34841558b9a2fd23b3fec1");
    ASSERT_EQ(rich["entries"].size(), 2u);
    EXPECT_EQ(rich["entries"][0]["product_id"], 19);
    EXPECT_EQ(rich["entries"][0]["count"], 7);
    EXPECT_EQ(rich["entries"][0]["tool"], "linker");
}

}  // namespace

// What the file is, its long section names, the directories read beside the others, the
// checksum and the indicators, on samples whose facts objdump and pefile agree on.
TEST(DirectoriesReport, KindLongNamesMoreDirectoriesAndIndicators) {
    const json mingw = JsonOf(Samples / "gcc-x86-64-console-O2.exe");
    EXPECT_EQ(mingw["file_kind"]["text"], "Executable");
    EXPECT_EQ(mingw["sections"][0]["long_name"], nullptr);
    EXPECT_EQ(mingw["sections"][0]["permissions"], "read, execute, code, initialised data");
    bool longName = false;
    for (const json& section : mingw["sections"])
        longName = longName || (section["name"] == "/19" && section["long_name"] == ".debug_info");
    EXPECT_TRUE(longName);
    EXPECT_EQ(mingw["relocations"]["entries"], 48);
    EXPECT_EQ(mingw["exceptions"]["entries"], 45);
    EXPECT_EQ(mingw["checksum"]["matches"], true);
    EXPECT_EQ(mingw["overlay_kind"].get<std::string>().rfind("The COFF symbol table", 0), 0u);
    ASSERT_EQ(mingw["data_directories"].size(), 16u);
    EXPECT_EQ(mingw["data_directories"][1]["name"], "Import");
    EXPECT_EQ(mingw["data_directories"][1]["section"], ".idata");

    const json dotnet = JsonOf(Samples / "mcs-x64-library.dll");
    EXPECT_EQ(dotnet["file_kind"]["text"], "DLL (.NET assembly)");
    EXPECT_EQ(dotnet["file_kind"]["dll"], true);
    std::vector<std::string> ids;
    for (const json& indicator : dotnet["indicators"]) ids.push_back(indicator["id"]);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "timestamp-zero"), ids.end());

    const json go = JsonOf(Samples / "go-amd64-dll.dll");
    EXPECT_EQ(go["checksum"]["matches"], false);
    bool mismatch = false;
    for (const json& indicator : go["indicators"])
        mismatch =
            mismatch || (indicator["id"] == "checksum-mismatch" &&
                         indicator["severity"] == "medium" && indicator["place"] == "headers");
    EXPECT_TRUE(mismatch);
    const json& fields = go["header_fields"];
    const auto dll = std::find_if(fields.begin(), fields.end(),
                                  [](const json& f) { return f["name"] == "Characteristics"; });
    ASSERT_NE(dll, fields.end());
    EXPECT_NE((*dll)["meaning"].get<std::string>().find("DLL"), std::string::npos);
}

}  // namespace tarsik::test
