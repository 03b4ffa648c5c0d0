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

// The lines of a text, without their line breaks.
std::vector<std::string> Lines(const std::string& text);

}  // namespace tarsik::test
