#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarsik::test {

struct TCliResult {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs the built tarsik-cli with these arguments in `workDir`, feeding `input` to its standard
// input, and captures standard output and standard error apart.
TCliResult RunCli(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                  const std::string& input = {});
// The same with another copy of the program, e.g. one without a database beside it.
TCliResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workDir, const std::string& input = {});

#ifndef _WIN32
// The built tarsik-cli's argument vector, made before a fork so that the child only executes it.
class TCliArgv {
public:
    explicit TCliArgv(const std::vector<std::string>& args);
    TCliArgv(const std::filesystem::path& program, const std::vector<std::string>& args);
    // Runs the program in place of this process; exit status 127 when it cannot.
    [[noreturn]] void Exec();

private:
    std::vector<std::string> strings_;
    std::vector<char*> raw_;
};

// The built tarsik-cli running with a pipe to its standard input and one from its standard output,
// so that a test can act between two files of one run.
class TCliSession {
public:
    TCliSession(const std::vector<std::string>& args, const std::filesystem::path& workDir);
    // The same with another copy of the program.
    TCliSession(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& workDir);
    ~TCliSession();
    TCliSession(const TCliSession&) = delete;
    TCliSession& operator=(const TCliSession&) = delete;

    void Send(const std::string& text);
    // The next line of standard output, without its line break; empty at the end.
    std::string ReadLine();
    // Closes standard input, waits for the program and returns the rest of its output.
    TCliResult Finish();

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::filesystem::path errPath_;
    std::string pending_;
};
#endif

// The lines of a text, without their line breaks.
std::vector<std::string> Lines(const std::string& text);

}  // namespace tarsik::test
