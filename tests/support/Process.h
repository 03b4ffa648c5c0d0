#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarsik::test {

// The files a child process's standard streams are bound to.
struct TProcessStreams {
    std::filesystem::path In;
    std::filesystem::path Out;
    std::filesystem::path Err;
};

// Runs program with these arguments in workDir and waits for it. Its exit code; -1 when it did
// not end by exiting (a signal on POSIX), or could not be started.
int RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& workDir, const TProcessStreams& streams);

}  // namespace tarsik::test
