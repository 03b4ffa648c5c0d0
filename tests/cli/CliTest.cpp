#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <fstream>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "CliRun.h"
#include "cli/Report.h"
#include "inspection/image/HeaderFields.h"
#include "inspection/image/ImageReport.h"
#include "inspection/text/DisplayForms.h"
#include "inspection/text/TerminalText.h"
#include "support/PeBuilder.h"
#include "support/TestFiles.h"
#include "tests/support/TextStream.h"

namespace tarsik::test {
namespace {

// Ordered, so that the tests see the keys in the order they were written.
using json = nlohmann::ordered_json;

const std::string Database = "[Unrelated=0000]\n[Packer \xE9=558BEC]\n";

// A PE image whose entry point lies in a section named with a byte above 127, a plain DOS
// program and a file that is not "MZ" at all, with a database beside them.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        pe_ = TPeBuilder()
                  .Field8(26, 6)
                  .Field16(92, 2)
                  .Field32(52, 0x00400000)
                  .Field32(128, 0x3000)  // import table
                  .Field32(132, 0x28)
                  .EntryPoint(0x2010)
                  .Section(".text", 0x1000, 0x200, 0x200, 0x200, 0x60000020)
                  .Section("caf\xE9", 0x2000, 0x100, 0x400, 0x100, 0xC0000040)
                  .BytesAt(0x410, {0x55, 0x8B, 0xEC, 0x6A})
                  .FileSize(0x600)
                  .Build();
        // 64-bit: every moved field differs from what the 32-bit places hold.
        pe64_ = TPeBuilder()
                    .Pe32Plus()
                    .Field64(48, 0x0000000140000000)
                    .Field32(120, 0x1000)  // heap commit, where a 32-bit export table would be
                    .Field32(144, 0x5000)  // import table
                    .Field32(148, 0x50)
                    .Field32(208, 0x7000)  // TLS table
                    .Field32(212, 0x28)
                    .EntryPoint(0x1000)
                    .Section(".text", 0x1000, 0x100, 0x400, 0x200, 0x60000020)
                    .BytesAt(0x400, {0x48, 0x83, 0xEC, 0x28})
                    .FileSize(0x600)
                    .Build();
        dos_ = TPeBuilder::DosProgram();
        dir_.Write("pe.exe", pe_);
        dir_.Write("pe64.exe", pe64_);
        dir_.Write("dos.exe", dos_);
        dir_.Write("text.txt", "not an executable\n");
        dir_.Write("Signs.txt", Database);
    }

    TCliResult Run(std::vector<std::string> args, const std::string& input = {}) const {
        return RunCli(args, dir_.Path(), input);
    }

    static std::vector<json> JsonLines(const std::string& out) {
        std::vector<json> objects;
        for (const std::string& line : Lines(out)) objects.push_back(json::parse(line));
        return objects;
    }

    static std::vector<std::string> FilesReported(const std::string& out) {
        std::vector<std::string> files;
        for (const json& object : JsonLines(out)) files.push_back(object["file"]);
        return files;
    }

    TTempDir dir_;
    std::vector<std::byte> pe_;
    std::vector<std::byte> pe64_;
    std::vector<std::byte> dos_;
};

std::vector<std::string> Keys(const json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST_F(CliTest, JsonHasExactlyTheKeysOfEachStage) {
    const TCliResult result = Run({"--json", "--db", "Signs.txt", "pe.exe", "dos.exe", "text.txt"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    const std::vector<json> objects = JsonLines(result.Out);
    ASSERT_EQ(objects.size(), 3u);

    const std::vector<std::string> dosKeys{
        "file",           "stage",  "sections", "ep_section", "file_offset",
        "first_bytes",    "format", "machine",  "headers",    "directories",
        "identification", "hashes", "entropy",  "overlay",    "time_date_stamp_utc",
        "detections"};
    std::vector<std::string> peKeys{"file",      "stage",       "linker",
                                    "subsystem", "entry_point", "number_of_sections"};
    peKeys.insert(peKeys.end(), dosKeys.begin() + 2, dosKeys.end());
    // What the directories hold, for PE images only.
    peKeys.insert(peKeys.end(), {"imports", "imports_notes", "imphash", "exports", "resources",
                                 "resources_notes", "version_info", "manifest", "rich"});
    peKeys.insert(peKeys.end(), {"debug", "tls_callbacks", "clr", "signature"});
    EXPECT_EQ(Keys(objects[0]), peKeys);
    EXPECT_EQ(Keys(objects[1]), dosKeys);
    EXPECT_EQ(Keys(objects[2]), (std::vector<std::string>{"file", "stage", "hashes", "entropy"}));
    EXPECT_EQ(Keys(objects[2]["hashes"]), (std::vector<std::string>{"md5", "sha1", "sha256"}));
    EXPECT_EQ(objects[2]["stage"], "NoDosHeader");

    EXPECT_EQ(Keys(objects[0]["headers"]),
              (std::vector<std::string>{
                  "entry_point", "image_base", "size_of_image", "base_of_code", "base_of_data",
                  "section_alignment", "file_alignment", "magic", "subsystem", "number_of_sections",
                  "time_date_stamp", "size_of_headers", "characteristics", "checksum",
                  "size_of_optional_header", "number_of_rva_and_sizes"}));
    EXPECT_EQ(Keys(objects[0]["directories"]),
              (std::vector<std::string>{"export", "import", "resource", "tls", "debug"}));
    EXPECT_EQ(Keys(objects[0]["sections"][0]),
              (std::vector<std::string>{"name", "virtual_size", "virtual_address", "raw_size",
                                        "raw_offset", "flags", "entropy"}));
}

// Each finding is an object of four keys, the version null where the file records none; the
// readable form gives one line a finding, right after the identification.
TEST_F(CliTest, DetectionsInBothForms) {
    const TCliResult result = Run({"--json", "--db", "Signs.txt", "pe.exe", "dos.exe"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const std::vector<json> objects = JsonLines(result.Out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["detections"],
              json::parse(
                  R"([{"kind":"packer","name":"unknown","version":null,)"
                  R"("evidence":"the entry point lies in the writable section \"caf\u00e9\""}])"));
    EXPECT_EQ(objects[1]["detections"], json::array());

    const TCliResult text = Run({"--db", "Signs.txt", "pe.exe"});
    ASSERT_EQ(text.ExitCode, 0) << text.Err;
    const std::size_t information = text.Out.find("  Information:");
    const std::size_t detected = text.Out.find(
        "  Detected:           packer: unknown (the entry point lies in the writable section "
        "\"caf\u00e9\")\n");
    ASSERT_NE(information, std::string::npos) << text.Out;
    ASSERT_NE(detected, std::string::npos) << text.Out;
    EXPECT_EQ(text.Out.find('\n', information) + 1, detected) << text.Out;
}

// The command line must say what the core says about the same bytes.
TEST_F(CliTest, JsonValuesAgreeWithTheCore) {
    const TCliResult result = Run({"--json", "--db", "Signs.txt", "pe.exe", "dos.exe"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const std::vector<json> objects = JsonLines(result.Out);
    ASSERT_EQ(objects.size(), 2u);

    for (const auto& [object, bytes] : {std::pair{objects[0], pe_}, std::pair{objects[1], dos_}}) {
        SCOPED_TRACE(object.dump());
        const TMemorySource source(bytes);
        const TImageReport report = InspectImage(source);
        const THeaderFields headers(report.Headers);
        EXPECT_EQ(object["stage"], cli::StageName(report.Stage));
        EXPECT_EQ(object["file_offset"], HexOf32(report.EpFileOffset));
        EXPECT_EQ(object["first_bytes"], StrToHex(report.FirstBytes));
        EXPECT_EQ(object["ep_section"], Latin1ToUtf8(report.EpSectionName));
        ASSERT_EQ(object["sections"].size(), report.Sections.size());
        for (std::size_t i = 0; i < report.Sections.size(); ++i) {
            EXPECT_EQ(object["sections"][i]["name"], Latin1ToUtf8(report.Sections[i].Name));
            EXPECT_EQ(object["sections"][i]["raw_offset"],
                      HexOf32(report.Sections[i].PointerToRawData));
            EXPECT_EQ(object["sections"][i]["flags"], HexOf32(report.Sections[i].Characteristics));
        }
        for (const THeaderFieldRow& row : HeaderFieldTable)
            EXPECT_EQ(object["headers"][std::string(row.JsonKey)], FieldText(headers, row));
        EXPECT_EQ(object["headers"]["magic"], HexOf32(headers.Magic()));
        EXPECT_EQ(object["directories"]["import"]["rva"],
                  HexOf32(headers.DirectoryAddress(TDirectory::Import)));
        EXPECT_EQ(object["directories"]["import"]["size"],
                  HexOf32(headers.DirectorySize(TDirectory::Import)));

        TTextStream database(Database);
        const auto name = SignInfo(database, source, report.EpFileOffset);
        EXPECT_EQ(object["identification"], Latin1ToUtf8(name.value_or("")));
    }

    const json& pe = objects[0];
    EXPECT_EQ(pe["linker"], "6.0");
    EXPECT_EQ(pe["subsystem"], "Win32 GUI");
    EXPECT_EQ(pe["entry_point"], "00002010");
    EXPECT_EQ(pe["number_of_sections"], 2);
    // The byte 0xE9 comes out as U+00E9, in the section name as in the database's name.
    EXPECT_EQ(pe["ep_section"], "caf\xC3\xA9");
    EXPECT_EQ(pe["identification"], "Packer \xC3\xA9");
    EXPECT_EQ(objects[1]["first_bytes"].get<std::string>().substr(0, 4), "4D5A");
}

TEST_F(CliTest, SixtyFourBitFieldsFromTheirOwnPlaces) {
    const TCliResult result = Run({"--json", "--db", "Signs.txt", "pe64.exe", "pe.exe", "dos.exe"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const std::vector<json> objects = JsonLines(result.Out);
    ASSERT_EQ(objects.size(), 3u);

    const json& pe64 = objects[0];
    EXPECT_EQ(pe64["format"], "PE32+");
    EXPECT_EQ(pe64["machine"], "8664");
    EXPECT_EQ(pe64["headers"]["image_base"], "0000000140000000");
    EXPECT_TRUE(pe64["headers"]["base_of_data"].is_null());
    EXPECT_EQ(pe64["headers"]["number_of_rva_and_sizes"], "00000010");
    EXPECT_EQ(pe64["headers"]["magic"], "0000020B");
    EXPECT_EQ(pe64["headers"]["size_of_optional_header"], "000000F0");
    EXPECT_EQ(pe64["directories"]["export"], (json{{"rva", "00000000"}, {"size", "00000000"}}));
    EXPECT_EQ(pe64["directories"]["import"], (json{{"rva", "00005000"}, {"size", "00000050"}}));
    EXPECT_EQ(pe64["directories"]["tls"], (json{{"rva", "00007000"}, {"size", "00000028"}}));
    EXPECT_EQ(pe64["first_bytes"], "4883EC28");

    // 32-bit files keep the 32-bit places; a DOS program's garbage is read as 32-bit too.
    EXPECT_EQ(objects[1]["format"], "PE32");
    EXPECT_EQ(objects[1]["machine"], "014C");
    EXPECT_EQ(objects[1]["headers"]["image_base"], "00400000");
    EXPECT_EQ(objects[1]["headers"]["base_of_data"], "00000000");
    EXPECT_EQ(objects[2]["format"], "PE32");
    EXPECT_EQ(objects[2]["machine"], "CDCD");

    const TCliResult text = Run({"--db", "Signs.txt", "pe64.exe"});
    ASSERT_EQ(text.ExitCode, 0) << text.Err;
    for (const char* expected :
         {"  Format:             PE32+\n", "  Machine:            8664 (AMD64)\n",
          "    ImageBase:              0000000140000000\n", "    BaseOfData:             (none)\n",
          "    NumOfRvaAndSizes:       00000010\n", "    ImportTable:  00005000  00000050\n"})
        EXPECT_NE(text.Out.find(expected), std::string::npos) << expected << text.Out;
}

TEST_F(CliTest, TextBlockShowsTheFactsAndEscapesControlCharacters) {
    dir_.Write("esc.exe", TPeBuilder()
                              .EntryPoint(0x1000)
                              .Section("\x1B[2J", 0x1000, 0x100, 0x200)
                              .FileSize(0x300)
                              .Build());
    const TCliResult result = Run({"--db", "Signs.txt", "pe.exe", "esc.exe"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    for (const char* expected :
         {"pe.exe\n", "PeImage", "Win32 GUI", "00000410", "558BEC6A", "caf\xC3\xA9",
          "Packer \xC3\xA9", "00400000", "esc.exe\n", "\\x1B[2J"})
        EXPECT_NE(result.Out.find(expected), std::string::npos) << expected;
    EXPECT_EQ(result.Out.find('\x1B'), std::string::npos);
}

// Names hold whatever their makers chose, escape sequences included: none reaches the terminal
// raw, on standard output or on standard error.
TEST_F(CliTest, NamesReachTheTerminalEscaped) {
    const auto noEscapes = [](const std::string& text) {
        return text.find('\x1B') == std::string::npos && text.find('\x07') == std::string::npos &&
               text.find("\xC2\x9B") == std::string::npos;
    };
    const TCliResult missing =
        Run({"--db", "Signs.txt", "-"}, "\x1B]0;pwned\x07.exe\n\x1B[2J.exe\n");
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_TRUE(noEscapes(missing.Err)) << missing.Err;
    EXPECT_NE(missing.Err.find("\\x1B]0;pwned\\x07.exe: "), std::string::npos) << missing.Err;
    EXPECT_NE(missing.Err.find("\\x1B[2J.exe: "), std::string::npos) << missing.Err;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--lint-db", "\x1B[2J.txt"},
          std::vector<std::string>{"--db",
                                   "\xC2\x9B"
                                   "2J.txt",
                                   "pe.exe"},
          std::vector<std::string>{"--\x1B[2J", "pe.exe"}}) {
        const TCliResult result = Run(args);
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_TRUE(noEscapes(result.Err)) << result.Err;
        EXPECT_NE(result.Err.find("2J"), std::string::npos) << result.Err;
    }

#ifndef _WIN32
    // A file named with the one-character CSI (U+009B in UTF-8), found by a walk.
    const TTempDir tree;
    tree.Write(
        "\xC2\x9B"
        "2J.exe",
        pe_);
    for (const bool asJson : {false, true}) {
        std::vector<std::string> args{"--db", (dir_.Path() / "Signs.txt").string(), "-r",
                                      tree.Path().string()};
        if (asJson) args.insert(args.begin(), "--json");
        const TCliResult result = Run(args);
        EXPECT_EQ(result.ExitCode, 0) << result.Err;
        EXPECT_TRUE(noEscapes(result.Out)) << result.Out;
        EXPECT_NE(result.Out.find(asJson ? "\\u009b2J.exe" : "\\x9B2J.exe"), std::string::npos)
            << result.Out;
    }
#endif
}

#ifndef _WIN32
// Two names that differ only in bytes that are not UTF-8 read alike in "file"; "file_bytes" keeps
// them apart, and appears for no other name.
TEST_F(CliTest, PathsThatAreNotUtf8KeepTheirBytes) {
    dir_.Write("bad\xFF\xFE.exe", pe_);
    dir_.Write("bad\xFE\xFF.exe", "not an executable");
    const TCliResult result = Run({"--json", "--db", "Signs.txt", "bad\xFF\xFE.exe",
                                   "bad\xFE\xFF.exe", "caf\xC3\xA9.exe", "pe.exe"});
    EXPECT_EQ(result.ExitCode, 1) << result.Err;  // "café.exe" is not there
    const std::vector<json> objects = JsonLines(result.Out);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]["file"], "bad\uFFFD\uFFFD.exe");
    EXPECT_EQ(objects[0]["file_bytes"], "YmFk//4uZXhl");
    EXPECT_EQ(objects[1]["file_bytes"], "YmFk/v8uZXhl");
    EXPECT_EQ(Keys(objects[1]),
              (std::vector<std::string>{"file", "file_bytes", "stage", "hashes", "entropy"}));
    EXPECT_FALSE(objects[2].contains("file_bytes"));
}
#endif

struct TExitCase {
    const char* Name;
    std::vector<std::string> Args;
    int ExitCode;
    std::vector<std::string> FilesOnStdout;
    const char* OnStderr;  // a piece of standard error; empty when it must be empty
};

TEST_F(CliTest, ExitStatusAndErrorsOnStandardErrorOnly) {
    std::filesystem::create_directory(dir_.Path() / "folder");
    const std::vector<TExitCase> cases{
        {"all inspected, whatever their stage",
         {"--json", "--db", "Signs.txt", "pe.exe", "text.txt"},
         0,
         {"pe.exe", "text.txt"},
         ""},
        {"a missing file among others",
         {"--json", "--db", "Signs.txt", "pe.exe", "missing.exe", "dos.exe"},
         1,
         {"pe.exe", "dos.exe"},
         "missing.exe: No such file or directory\n"},
        {"a directory without -r", {"--json", "--db", "Signs.txt", "folder"}, 1, {}, "folder: "},
        {"a named database that is missing",
         {"--json", "--db", "nothere.txt", "pe.exe"},
         2,
         {},
         "nothere.txt"},
        {"a named database that is a directory",
         {"--json", "--db", "folder", "pe.exe"},
         2,
         {},
         "folder"},
        {"an unknown option", {"--json", "--frobnicate", "pe.exe"}, 2, {}, "--frobnicate"},
        {"no path", {"--json"}, 2, {}, "no PATH"},
        {"paths beside --lint-db", {"--lint-db", "Signs.txt", "pe.exe"}, 2, {}, "lint-db"},
    };
    for (const TExitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCliResult result = Run(c.Args);
        EXPECT_EQ(result.ExitCode, c.ExitCode);
        EXPECT_EQ(FilesReported(result.Out), c.FilesOnStdout);
        if (*c.OnStderr == '\0')
            EXPECT_EQ(result.Err, "");
        else
            EXPECT_NE(result.Err.find(c.OnStderr), std::string::npos) << result.Err;
    }
}

// An empty argument names no file: said as such, never taken for a missing option.
TEST_F(CliTest, AnEmptyPathIsSaidToBeEmpty) {
    for (const char* option : {"--lint-db", "--import-ini", "--db"}) {
        SCOPED_TRACE(option);
        const TCliResult result = Run({option, ""});
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Err, "tarsik-cli: " + std::string(option) + ": the path is empty\n");
    }
}

#ifdef _WIN32
// An editor that holds the database open for writing makes Windows refuse it to a reader that
// shares reading only: the sharing violation, as the window's error box would say it.
TEST_F(CliTest, DatabaseHeldOpenForWritingGivesTheSharingViolation) {
    const auto locked = dir_.Write("locked.txt", Database);
    std::ofstream writer(locked, std::ios::app);
    ASSERT_TRUE(writer);
    const TCliResult result = Run({"--json", "--db", "locked.txt", "pe.exe", "dos.exe"});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, "locked.txt: I/O error 32.\n");
}
#else
TEST_F(CliTest, UnreadableDatabaseGivesTheWindowsMessage) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    const auto locked = dir_.Write("locked.txt", Database);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const TCliResult result = Run({"--json", "--db", "locked.txt", "pe.exe", "dos.exe"});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, "locked.txt: File access denied.\n");
}
#endif

TEST_F(CliTest, WalksDirectoriesInByteOrderOfNames) {
    const TTempDir tree;
    std::filesystem::create_directories(tree.Path() / "sub" / "deeper");
    std::filesystem::create_directories(tree.Path() / "empty");
    for (const char* name : {"b.exe", "a.exe", "B.exe", "C.exe", "sub/c.exe", "sub/a.exe",
                             "sub/deeper/x.exe", "sub.exe"})
        tree.Write(name, dos_);
    const std::filesystem::path& root = tree.Path();
    const auto under = [&root](std::initializer_list<const char*> names) {
        std::vector<std::string> paths;
        for (const char* name : names) paths.push_back((root / name).make_preferred().string());
        return paths;
    };
#ifdef _WIN32
    // Names that differ only in case are one file, known by the name it was made with; the order
    // is still that of the bytes, capitals first.
    const auto expected =
        under({"C.exe", "a.exe", "b.exe", "sub/a.exe", "sub/c.exe", "sub/deeper/x.exe", "sub.exe"});
#else
    const auto expected = under({"B.exe", "C.exe", "a.exe", "b.exe", "sub/a.exe", "sub/c.exe",
                                 "sub/deeper/x.exe", "sub.exe"});
#endif

    for (const char* flag : {"-r", "--recursive"}) {
        const TCliResult result = Run({"--json", "--db", "Signs.txt", flag, root.string()});
        EXPECT_EQ(result.ExitCode, 0) << result.Err;
        EXPECT_EQ(FilesReported(result.Out), expected);
    }
}

TEST_F(CliTest, ReadsPathsFromStandardInputInPlaceOfTheDash) {
    const TCliResult result = Run({"--json", "--db", "Signs.txt", "text.txt", "-", "pe.exe"},
                                  "dos.exe\r\n\nnone.exe\npe.exe");
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(FilesReported(result.Out),
              (std::vector<std::string>{"text.txt", "dos.exe", "pe.exe", "pe.exe"}));
    EXPECT_EQ(result.Err, "none.exe: No such file or directory\n");
}

// Windows programs often read /x as an option; here a leading slash always starts a path.
TEST_F(CliTest, ArgumentsStartingWithASlashArePaths) {
    const TCliResult result =
        Run({"--db", "Signs.txt", "/json", "pe.exe", "/no/such/file.exe", "dos.exe"});
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_NE(result.Err.find("/json: "), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("/no/such/file.exe: "), std::string::npos) << result.Err;
    // Not taken as --json: the files come out as text blocks.
    EXPECT_EQ(result.Out.rfind("pe.exe\n", 0), 0u) << result.Out;
    EXPECT_NE(result.Out.find("\ndos.exe\n"), std::string::npos) << result.Out;
}

#ifdef __linux__
// A file whose reads fail is named on standard error with the error, and no facts are made up for
// it. The kernel provides one: /proc/self/mem is a regular file whose read at address 0 fails.
TEST_F(CliTest, AFileThatCannotBeReadIsAnErrorNotAReport) {
    const TCliResult result =
        Run({"--json", "--db", "Signs.txt", "pe.exe", "/proc/self/mem", "dos.exe"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(FilesReported(result.Out), (std::vector<std::string>{"pe.exe", "dos.exe"}));
    EXPECT_EQ(result.Err, "/proc/self/mem: cannot read: Input/output error\n");
}
#endif

TEST_F(CliTest, EmptyFileIsNoDosHeader) {
    dir_.Write("empty.exe", "");
    const TCliResult result = Run({"--json", "--db", "Signs.txt", "empty.exe"});
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Out,
              "{\"file\":\"empty.exe\",\"stage\":\"NoDosHeader\",\"hashes\":{"
              "\"md5\":\"d41d8cd98f00b204e9800998ecf8427e\","
              "\"sha1\":\"da39a3ee5e6b4b0d3255bfef95601890afd80709\","
              "\"sha256\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"},"
              "\"entropy\":0.0}\n");
}

// The database that ships beside the program names real programs, with no --db.
TEST(ShippedDatabaseTest, NamesTheSamplePrograms) {
    const TTempDir dir;
    const std::filesystem::path data = TARSIK_TEST_DATA_DIR;
    const std::pair<const char*, const char*> samples[] = {
        {"mingw-x86-64-console.exe", "MinGW-w64 CRT (x86-64, console)"},
        {"mingw-x86-gui.exe", "MinGW-w64 CRT (x86, GUI)"},
    };
    for (const auto& [file, name] : samples) {
        SCOPED_TRACE(file);
        const TCliResult result = RunCli({"--json", (data / file).string()}, dir.Path());
        ASSERT_EQ(result.ExitCode, 0) << result.Err;
        EXPECT_EQ(result.Err, "");
        EXPECT_EQ(json::parse(result.Out)["identification"], name);
    }

    const auto shipped = std::filesystem::path(TARSIK_CLI_PATH).parent_path() / "Signs.txt";
    const TCliResult lint = RunCli({"--lint-db", shipped.string()}, dir.Path());
    EXPECT_EQ(lint.ExitCode, 0) << lint.Out;
    EXPECT_EQ(lint.Out, "");
}

TEST(ShippedDatabaseTest, MissingDatabaseIsReportedOnceAndChangesNothingElse) {
    const TTempDir dir;
    const auto program = dir.Path() / std::filesystem::path(TARSIK_CLI_PATH).filename();
    std::filesystem::copy_file(TARSIK_CLI_PATH, program);
    for (int copy = 0; copy < 2; ++copy)
        dir.Write("dos" + std::to_string(copy) + ".exe", TPeBuilder::DosProgram());
    dir.Write("text.txt", "not an executable\n");

    const TCliResult result =
        RunProgram(program, {"--json", "text.txt", "dos0.exe", "dos1.exe"}, dir.Path());
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Err, "tarsik-cli: no signature database at " +
                              EscapeControls((dir.Path() / "Signs.txt").string()) +
                              "; every file reads \"Unknown!\"\n");
    const std::vector<std::string> lines = Lines(result.Out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(json::parse(lines[2])["identification"], "Unknown!");

    // Asking for nothing to be identified needs no database and warns of none; it says where
    // the databases would be.
    const TCliResult version = RunProgram(program, {"--version"}, dir.Path());
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(Lines(version.Out).front(), "tarsik-cli " TARSIK_VERSION);
    EXPECT_NE(version.Out.find("  shipped: " + EscapeControls((dir.Path() / "Signs.txt").string()) +
                               " (No such file)\n"),
              std::string::npos)
        << version.Out;
    EXPECT_EQ(version.Err, "");

    // Something of that name that is not a database is named as such.
    std::filesystem::create_directory(dir.Path() / "Signs.txt");
    const TCliResult directory = RunProgram(program, {"--json", "dos0.exe"}, dir.Path());
    EXPECT_EQ(directory.ExitCode, 0);
    EXPECT_EQ(directory.Err, "tarsik-cli: no signature database at " +
                                 EscapeControls((dir.Path() / "Signs.txt").string()) +
                                 " (Is a directory); every file reads \"Unknown!\"\n");
}

// Line numbers count every line the matcher reads, as the linter numbers them: a CR LF, a lone
// CR, a zero byte and an over-long line change no count, and nothing after a Ctrl-Z is read.
const std::string MatchesDatabase =
    "[Unrelated=0000]\r\n"
    "[Packer \xE9=558BEC]\n"
    "[Long=FF]" +
    std::string(1100, 'x') +
    "\n"
    "[Wild=55::E\rC]\n"
    "\n"
    "[Zero=55" +
    std::string(1, '\0') +
    "EC]\n"
    "[Late=558B]\n"
    "\x1A[After=55]\n";

TEST_F(CliTest, MatchesListsEveryMatchingLineWithItsNumber) {
    dir_.Write("many.txt", MatchesDatabase);
    const TCliResult result =
        Run({"--json", "--matches", "--db", "many.txt", "pe.exe", "dos.exe", "text.txt"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const std::vector<json> objects = JsonLines(result.Out);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]["identification"], "Packer \xC3\xA9");
    EXPECT_EQ(objects[0]["matches"],
              json::parse(R"([{"database": "many.txt", "line": 2, "name": "Packer \u00e9"},
        {"database": "many.txt", "line": 4, "name": "Wild"},
        {"database": "many.txt", "line": 5, "name": ""},
        {"database": "many.txt", "line": 6, "name": "Zero"},
        {"database": "many.txt", "line": 7, "name": "Late"}])"));
    // The blank line matches first and has no name; the list goes on past it.
    EXPECT_EQ(objects[1]["identification"], "Unknown!");
    EXPECT_EQ(objects[1]["matches"],
              json::parse(R"([{"database": "many.txt", "line": 5, "name": ""},
        {"database": "many.txt", "line": 6, "name": "Zero"}])"));
    EXPECT_FALSE(objects[2].contains("matches"));  // never identified

    const TCliResult text = Run({"--matches", "--db", "many.txt", "pe.exe"});
    ASSERT_EQ(text.ExitCode, 0) << text.Err;
    EXPECT_NE(text.Out.find("  Information:        Packer \xC3\xA9\n"
                            "  Matches:\n"
                            "    many.txt:2: Packer \xC3\xA9\n"
                            "    many.txt:4: Wild\n"
                            "    many.txt:5 (no name)\n"
                            "    many.txt:6: Zero\n"
                            "    many.txt:7: Late\n"
                            "  Detected:           packer: unknown (the entry point lies in the "
                            "writable section \"caf\xC3\xA9\")\n"
                            "  Sections:\n"),
              std::string::npos)
        << text.Out;
    dir_.Write("none.txt", "[Unrelated=0000]\n");
    const TCliResult none = Run({"--matches", "--db", "none.txt", "pe.exe"});
    EXPECT_NE(none.Out.find("  Matches:\n    (none)\n"), std::string::npos) << none.Out;
}

TEST_F(CliTest, NulSeparatedPathsMayHoldAnyCharacter) {
#ifdef _WIN32
    // Windows allows no control character in a name; blanks are what is left to get wrong.
    const std::string first = " two  blanks.exe", second = "blank .exe";
#else
    const std::string first = "new\nline.exe", second = "cr.exe\r";
#endif
    dir_.Write(first, dos_);
    dir_.Write(second, dos_);
    const std::string input = first + '\0' + second + '\0' + '\0' + "pe.exe";
    const TCliResult result = Run({"--json", "--db", "Signs.txt", "-0", "-"}, input);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(FilesReported(result.Out), (std::vector<std::string>{first, second, "pe.exe"}));
}

#ifndef _WIN32  // the session runs the program through POSIX pipes
// A batch reads its database once, yet each file gets the answer of the database as it is when
// the file's turn comes: replaced by another file, rewritten with another size, or rewritten with
// the same size but a later time.
TEST_F(CliTest, ABatchSeesTheDatabaseChangeBetweenFiles) {
    const auto database = dir_.Write("live.txt", "[Old=4D5A]\n");
    TCliSession session({"--json", "--db", "live.txt", "-j", "2", "-"}, dir_.Path());
    auto next = [&session] {
        session.Send("dos.exe\n");
        return json::parse(session.ReadLine())["identification"].get<std::string>();
    };
    EXPECT_EQ(next(), "Old");
    EXPECT_EQ(next(), "Old");

    dir_.Write("replacement.txt", "[New=4D5A]\n");
    std::filesystem::rename(dir_.Path() / "replacement.txt", database);
    EXPECT_EQ(next(), "New");

    dir_.Write("live.txt", "[Longer=4D5A]\n");
    EXPECT_EQ(next(), "Longer");

    const auto written = std::filesystem::last_write_time(database);
    dir_.Write("live.txt", "[Latest=4D5A]\n");
    std::filesystem::last_write_time(database, written + std::chrono::seconds(5));
    EXPECT_EQ(next(), "Latest");

    // Rewritten in place at the same size, its modification time put back: only the inode's
    // change time tells. That clock ticks coarsely, so the rewrite waits for its next tick.
    dir_.Write("live.txt", "[A=4D]\n[B=CC]\n");
    EXPECT_EQ(next(), "A");
    const auto before = std::filesystem::last_write_time(database);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dir_.Write("live.txt", "[A=CC]\n[B=4D]\n");
    std::filesystem::last_write_time(database, before);
    EXPECT_EQ(next(), "B");

    std::filesystem::remove(database);
    session.Send("dos.exe\n");
    const TCliResult end = session.Finish();
    EXPECT_EQ(end.ExitCode, 2);
    EXPECT_EQ(end.Out, "");
    EXPECT_NE(end.Err.find("disappeared during the run"), std::string::npos) << end.Err;
}
#endif

// The README's recipe for spreading a batch over machines, run on this machine alone (":" is the
// local one): GNU parallel cuts the NUL-ended paths into blocks and feeds each block to its own
// tarsik-cli; with --keep-order the JSON lines are those of one run over all the paths.
TEST_F(CliTest, GnuParallelRunsTheJsonLinesInterfaceUnchanged) {
    if (std::system("command -v parallel >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed";
    std::string paths;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "many files/copy " + std::to_string(i) + (i % 2 ? ".exe" : ".dll");
        std::filesystem::create_directories(dir_.Path() / "many files");
        dir_.Write(name, i % 3 == 0 ? pe_ : dos_);
        paths += name + '\0';
    }
    dir_.Write("paths", paths);
    const std::string cli = TARSIK_CLI_PATH;
    const TCliResult spread =
        RunProgram("/bin/sh",
                   {"-c", "parallel --keep-order --pipe --recend '\\0' --block 200 -S : '" + cli +
                              "' --json --db Signs.txt -0 - < paths"},
                   dir_.Path());
    const TCliResult direct = Run({"--json", "--db", "Signs.txt", "-0", "-"}, paths);
    ASSERT_EQ(direct.ExitCode, 0) << direct.Err;
    EXPECT_EQ(spread.ExitCode, 0) << spread.Err;
    EXPECT_EQ(Lines(spread.Out).size(), 40u);
    EXPECT_TRUE(spread.Out == direct.Out);
}

// Reports and errors come out in input order however many files are inspected at once.
TEST_F(CliTest, ParallelRunsWriteInInputOrder) {
    dir_.Write("many.txt", MatchesDatabase);
    std::string input;
    for (int i = 0; i < 150; ++i)
        input += i % 7 == 3 ? "missing" + std::to_string(i) + ".exe\n"
                            : std::string(i % 2 == 0 ? "pe.exe\n" : "dos.exe\n");
    std::vector<TCliResult> runs;
    for (const char* jobs : {"1", "3", "8"})
        for (const bool asJson : {true, false}) {
            std::vector<std::string> args{"--matches", "--db", "many.txt", "-j", jobs, "-"};
            if (asJson) args.insert(args.begin(), "--json");
            runs.push_back(Run(args, input));
        }
    ASSERT_EQ(runs[0].ExitCode, 1);
    EXPECT_EQ(Lines(runs[0].Out).size(), 150u - 21u);
    EXPECT_EQ(Lines(runs[0].Err).size(), 21u);
    for (std::size_t i = 2; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        const TCliResult& same = runs[i % 2];
        EXPECT_EQ(runs[i].ExitCode, same.ExitCode);
        EXPECT_TRUE(runs[i].Out == same.Out);
        EXPECT_EQ(runs[i].Err, same.Err);
    }
}

}  // namespace
}  // namespace tarsik::test
