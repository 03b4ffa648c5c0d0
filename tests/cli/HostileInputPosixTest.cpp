// tarsik-cli against what only a POSIX system can hand it: FIFOs, devices, a standard input that
// is a directory, closed, or endless zeros. Each case runs with a time limit, so that a program
// that waits forever fails the test instead of hanging the suite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "CliRun.h"
#include "support/FifoGuard.h"
#include "support/PeBuilder.h"
#include "support/TestFiles.h"

namespace tarsik::test {
namespace {

// Runs tarsik-cli in workDir with standard input opened from stdinPath, or closed when there is
// none; killed after a time limit (exit code -1 then).
TCliResult RunWithInput(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                        const std::optional<std::filesystem::path>& stdinPath) {
    const TTempDir io;
    const auto outPath = io.Path() / "stdout";
    const auto errPath = io.Path() / "stderr";
    TCliArgv argv(args);

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(workDir.c_str()) != 0)
            ::_exit(127);
        ::close(0);
        if (stdinPath && ::open(stdinPath->c_str(), O_RDONLY) != 0) ::_exit(127);
        argv.Exec();
    }
    TCliResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.ExitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream outFile(outPath), errFile(errPath);
    std::ostringstream outText, errText;
    outText << outFile.rdbuf();
    errText << errFile.rdbuf();
    result.Out = outText.str();
    result.Err = errText.str();
    return result;
}

// Runs tarsik-cli with paths on standard input and standard output broken: /dev/full, or a pipe
// whose reading end is closed, with SIGPIPE ignored as a parent may leave it.
TCliResult RunWithBrokenOutput(const std::vector<std::string>& args,
                               const std::filesystem::path& workDir, const std::string& input,
                               bool closedPipe) {
    const TTempDir io;
    const auto inPath = io.Write("stdin", input);
    const auto errPath = io.Path() / "stderr";
    TCliArgv argv(args);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::signal(SIGPIPE, SIG_IGN);
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = closedPipe ? pipeEnds[1] : ::open("/dev/full", O_WRONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(workDir.c_str()) != 0)
            ::_exit(127);
        argv.Exec();
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    TCliResult result;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream errFile(errPath);
    std::ostringstream errText;
    errText << errFile.rdbuf();
    result.Err = errText.str();
    return result;
}

class HostileInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.Write("pe.exe", TPeBuilder()
                                 .EntryPoint(0x1000)
                                 .Section(".text", 0x1000, 0x10, 0x200)
                                 .FileSize(0x400)
                                 .Build());
        dir_.Write("Signs.txt", "[Any=]\n");
    }
    TTempDir dir_;
};

// A database that is no regular file is named for what it is, and never waited on.
TEST_F(HostileInputTest, DatabaseThatIsNoRegularFile) {
    TFifoGuard fifo(dir_.Path() / "fifo.txt");
    ASSERT_TRUE(fifo.Made());
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--db", "fifo.txt", "pe.exe"}, "tarsik-cli: --db fifo.txt: Not a regular file\n"},
        {{"--db", "/dev/null", "pe.exe"}, "tarsik-cli: --db /dev/null: Not a regular file\n"},
        {{"--lint-db", "fifo.txt"}, "tarsik-cli: --lint-db fifo.txt: Not a regular file\n"},
        {{"--lint-db", "/dev/null"}, "tarsik-cli: --lint-db /dev/null: Not a regular file\n"},
        {{"--lint-db", "missing.txt"}, "tarsik-cli: --lint-db missing.txt: No such file\n"},
        {{"--lint-db", "."}, "tarsik-cli: --lint-db .: Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        const TCliResult result = RunWithInput(c.args, dir_.Path(), std::nullopt);
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Err, c.err);
    }
    EXPECT_FALSE(fifo.Finish()) << "an open waited for a writer";
}

// Paths from standard input: what cannot be read is said, and the exit status says it too.
TEST_F(HostileInputTest, StandardInputThatCannotBeRead) {
    const auto longLine = dir_.Write("long.txt", std::string(5000, 'a') + "\npe.exe\n");
    const struct {
        const char* what;
        std::optional<std::filesystem::path> input;
        std::string err;
        bool peReported;
    } cases[] = {
        {"a directory", dir_.Path(), "-: cannot read standard input: Is a directory\n", true},
        {"closed", std::nullopt, "-: cannot read standard input: Bad file descriptor\n", true},
        {"endless zeros", "/dev/zero",
         "-: standard input holds a zero byte: it is no list of paths, one a line (-0 reads "
         "paths ended by zero bytes)\n",
         true},
        {"a line longer than any path", longLine,
         std::string(64, 'a') + "...: longer than the longest path the system takes (4095 bytes)\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TCliResult result =
            RunWithInput({"--db", "Signs.txt", "-", "pe.exe"}, dir_.Path(), c.input);
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_EQ(result.Err, c.err);
        // The paths after "-" are still inspected, and a long line's successor too.
        EXPECT_NE(result.Out.find("pe.exe\n"), std::string::npos) << result.Out;
    }
}

// Standard output that cannot be written ends the run at the first report: the paths after it
// (here files that are not there, each of which would be an error line) are not inspected.
TEST_F(HostileInputTest, OutputThatCannotBeWrittenStopsTheRun) {
    std::string paths = "pe.exe\n";
    for (int i = 0; i < 2000; ++i) paths += "missing-" + std::to_string(i) + ".exe\n";
    for (const bool closedPipe : {false, true}) {
        SCOPED_TRACE(closedPipe ? "a closed pipe" : "/dev/full");
        const TCliResult result = RunWithBrokenOutput(
            {"--json", "--db", "Signs.txt", "-j", "2", "-"}, dir_.Path(), paths, closedPipe);
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_EQ(result.Err, "tarsik-cli: cannot write to standard output\n");
    }
}

// Files of the system's own report a size their content does not have; one whose read fails
// says the system's reason. Either way the run goes on.
TEST_F(HostileInputTest, SpecialFilesSayWhyTheyCannotBeRead) {
    if (!std::filesystem::exists("/proc/version")) GTEST_SKIP() << "no /proc";
    const TCliResult result =
        RunWithInput({"--json", "--db", "Signs.txt", "/proc/version", "/proc/self/mem", "pe.exe"},
                     dir_.Path(), std::nullopt);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err,
              "/proc/version: cannot read: the system reports a size that does not match its "
              "content (a special file?)\n"
              "/proc/self/mem: cannot read: Input/output error\n");
    EXPECT_NE(result.Out.find("\"file\":\"pe.exe\""), std::string::npos) << result.Out;
}

}  // namespace
}  // namespace tarsik::test
