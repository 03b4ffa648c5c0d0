// The user's own database, read before the shipped one as one sequence of lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliRun.h"
#include "inspection/text/TerminalText.h"
#include "support/PeBuilder.h"
#include "support/TestFiles.h"
#include "support/UserData.h"

namespace tarsik::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// A path as the program's messages and readable form write it.
std::string Shown(const fs::path& path) { return EscapeControls(path.string()); }

const std::string ShippedLines = "[Shipped PE=558BEC]\n[Shipped DOS=4D5A]\n";

// A copy of the program with a shipped database of its own beside it, files whose entry points
// hold 55 8B EC 6A (pe.exe), 48 83 EC 28 (pe64.exe) and 4D 5A (dos.exe), and the user's database
// in the test process's own user data folder, gone again after each test.
class UserDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = dir_.Path() / fs::path(TARSIK_CLI_PATH).filename();
        fs::copy_file(TARSIK_CLI_PATH, program_);
        shipped_ = dir_.Write("Signs.txt", ShippedLines);
        dir_.Write("pe.exe", TPeBuilder()
                                 .EntryPoint(0x1000)
                                 .Section(".text", 0x1000, 0x100, 0x200, 0x100)
                                 .BytesAt(0x200, {0x55, 0x8B, 0xEC, 0x6A})
                                 .FileSize(0x400)
                                 .Build());
        dir_.Write("pe64.exe", TPeBuilder()
                                   .Pe32Plus()
                                   .EntryPoint(0x1000)
                                   .Section(".text", 0x1000, 0x100, 0x200, 0x100)
                                   .BytesAt(0x200, {0x48, 0x83, 0xEC, 0x28})
                                   .FileSize(0x400)
                                   .Build());
        dir_.Write("dos.exe", TPeBuilder::DosProgram());
        fs::create_directories(user_.parent_path());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(user_.parent_path(), ignored);
    }

    void WriteUser(const std::string& text) const {
        fs::remove_all(user_);
        std::ofstream(user_, std::ios::binary) << text;
    }
    TCliResult Run(const std::vector<std::string>& args) const {
        return RunProgram(program_, args, dir_.Path());
    }
    static std::vector<json> JsonLines(const std::string& out) {
        std::vector<json> objects;
        for (const std::string& line : Lines(out)) objects.push_back(json::parse(line));
        return objects;
    }
    json Match(const fs::path& database, int line, const std::string& name) const {
        return {{"database", database.string()}, {"line", line}, {"name", name}};
    }

    TTempDir dir_;
    fs::path program_;
    fs::path shipped_;
    const fs::path user_ = TestUserDatabase();
};

// A user's line overrides a shipped one and extends the shipped set; every match names its
// database and its line there. Its last line, without a break, is not joined to the shipped
// database's first. --db reads exactly the database it names.
TEST_F(UserDatabaseTest, OverridesAndExtendsTheShippedLines) {
    WriteUser("[Mine PE=558BEC6A]\n[Mine 64=4883EC28]");
    // Three files: a batch, answered from the indexes.
    const TCliResult batch = Run({"--json", "--matches", "pe.exe", "pe64.exe", "dos.exe"});
    ASSERT_EQ(batch.ExitCode, 0) << batch.Err;
    EXPECT_EQ(batch.Err, "");
    const std::vector<json> objects = JsonLines(batch.Out);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]["identification"], "Mine PE");
    EXPECT_EQ(objects[0]["matches"],
              json::array({Match(user_, 1, "Mine PE"), Match(shipped_, 1, "Shipped PE")}));
    EXPECT_EQ(objects[1]["identification"], "Mine 64");
    EXPECT_EQ(objects[1]["matches"], json::array({Match(user_, 2, "Mine 64")}));
    EXPECT_EQ(objects[2]["identification"], "Shipped DOS");
    EXPECT_EQ(objects[2]["matches"], json::array({Match(shipped_, 2, "Shipped DOS")}));

    // One file is scanned, as the window scans it, to the same answer.
    const TCliResult one = Run({"--matches", "pe.exe"});
    ASSERT_EQ(one.ExitCode, 0) << one.Err;
    EXPECT_NE(
        one.Out.find("  Information:        Mine PE\n"
                     "  Matches:\n"
                     "    " +
                     Shown(user_) + ":1: Mine PE\n    " + Shown(shipped_) + ":1: Shipped PE\n"),
        std::string::npos)
        << one.Out;

    const TCliResult named = Run({"--json", "--matches", "--db", "Signs.txt", "pe.exe"});
    ASSERT_EQ(named.ExitCode, 0) << named.Err;
    const json object = json::parse(named.Out);
    EXPECT_EQ(object["identification"], "Shipped PE");
    EXPECT_EQ(object["matches"], json::array({Match("Signs.txt", 1, "Shipped PE")}));
}

// --version names the databases a run reads, and what keeps one from being read.
TEST_F(UserDatabaseTest, VersionNamesTheDatabasesInUse) {
    const std::string head = "tarsik-cli " TARSIK_VERSION "\n";
    const std::string order = "Signature databases, read in this order:\n";
    WriteUser("[Mine=4D5A]\n");
    EXPECT_EQ(Run({"--version"}).Out, head + order + "  yours:   " + Shown(user_) +
                                          "\n  shipped: " + Shown(shipped_) + "\n");
    fs::remove(user_);
    const TCliResult missing = Run({"--version"});
    EXPECT_EQ(missing.ExitCode, 0);
    EXPECT_EQ(missing.Out, head + order + "  yours:   " + Shown(user_) +
                               " (No such file)\n  shipped: " + Shown(shipped_) + "\n");
    EXPECT_EQ(Run({"--version", "--db", "Signs.txt"}).Out,
              head + "Signature database:\n  Signs.txt\n");
}

// A user database that is a directory, or missing, is none, as a shipped one would be; one that
// cannot be read stops the run with its own name; a missing shipped one leaves the user's alone.
TEST_F(UserDatabaseTest, WhatKeepsADatabaseFromBeingRead) {
    fs::create_directory(user_);
    TCliResult result = Run({"--json", "pe.exe"});
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(json::parse(result.Out)["identification"], "Shipped PE");

    WriteUser("[Mine=558B]\n");
    fs::remove(shipped_);
    result = Run({"--json", "pe.exe", "dos.exe"});
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Err, "tarsik-cli: no signature database at " + Shown(shipped_) +
                              "; only your own, " + Shown(user_) + ", is read\n");
    const std::vector<json> objects = JsonLines(result.Out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["identification"], "Mine");
    EXPECT_EQ(objects[1]["identification"], "Unknown!");

#ifndef _WIN32
    // A link to itself leads to no file, as a dangling link does: skipped, and named where the
    // databases are listed or named on the command line.
    dir_.Write("Signs.txt", ShippedLines);
    fs::remove(user_);
    fs::create_symlink(user_, user_);
    for (const auto& args : {std::vector<std::string>{"pe.exe"}, {"pe.exe", "dos.exe"}}) {
        result = Run(args);
        EXPECT_EQ(result.ExitCode, 0);
        EXPECT_EQ(result.Err, "");
        EXPECT_NE(result.Out.find("Shipped PE"), std::string::npos);
    }
    EXPECT_EQ(json::parse(Run({"--json", "pe.exe"}).Out)["identification"], "Shipped PE");
    EXPECT_NE(Run({"--version"}).Out.find(Shown(user_) + " (Too many levels of symbolic links)"),
              std::string::npos);
    result = Run({"--db", user_.string(), "pe.exe"});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Err,
              "tarsik-cli: --db " + Shown(user_) + ": Too many levels of symbolic links\n");
#endif
}

#ifndef _WIN32  // the session runs the program through POSIX pipes
// A batch reads its databases once, yet each file gets the answer of both as they are when the
// file's turn comes: the user's appearing, disappearing or rewritten, the shipped one rewritten.
TEST_F(UserDatabaseTest, ABatchSeesEitherDatabaseChangeBetweenFiles) {
    TCliSession session(program_, {"--json", "-j", "2", "-"}, dir_.Path());
    auto next = [&session] {
        session.Send("dos.exe\n");
        return json::parse(session.ReadLine())["identification"].get<std::string>();
    };
    EXPECT_EQ(next(), "Shipped DOS");
    WriteUser("[Mine=4D5A]\n");
    EXPECT_EQ(next(), "Mine");
    EXPECT_EQ(next(), "Mine");
    fs::remove(user_);
    EXPECT_EQ(next(), "Shipped DOS");
    WriteUser("[Mine=0000]\n");
    EXPECT_EQ(next(), "Shipped DOS");
    dir_.Write("Signs.txt", "[Shipped again=4D5A]\n");
    EXPECT_EQ(next(), "Shipped again");
    WriteUser("[Mine again=4D5A]\n");
    EXPECT_EQ(next(), "Mine again");
    const TCliResult end = session.Finish();
    EXPECT_EQ(end.ExitCode, 0) << end.Err;
    EXPECT_EQ(end.Err, "");
}
#endif

}  // namespace
}  // namespace tarsik::test
