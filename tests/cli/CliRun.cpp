#include "CliRun.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/Process.h"
#include "support/TestFiles.h"

namespace tarsik::test {

namespace {

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TCliResult RunCli(const std::vector<std::string>& args, const std::filesystem::path& workDir,
                  const std::string& input) {
    return RunProgram(TARSIK_CLI_PATH, args, workDir, input);
}

TCliResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workDir, const std::string& input) {
    const TTempDir io;
    const auto inPath = io.Write("stdin", input);
    const auto outPath = io.Path() / "stdout";
    const auto errPath = io.Path() / "stderr";

    TCliResult result;
    result.ExitCode = RunProcess(program, args, workDir, {inPath, outPath, errPath});
    result.Out = Slurp(outPath);
    result.Err = Slurp(errPath);
    return result;
}

#ifndef _WIN32
TCliArgv::TCliArgv(const std::vector<std::string>& args) : TCliArgv(TARSIK_CLI_PATH, args) {}

TCliArgv::TCliArgv(const std::filesystem::path& program, const std::vector<std::string>& args)
    : strings_{program.string()} {
    strings_.insert(strings_.end(), args.begin(), args.end());
    for (std::string& arg : strings_) raw_.push_back(arg.data());
    raw_.push_back(nullptr);
}

void TCliArgv::Exec() {
    ::execv(raw_[0], raw_.data());
    ::_exit(127);
}

TCliSession::TCliSession(const std::vector<std::string>& args, const std::filesystem::path& workDir)
    : TCliSession(TARSIK_CLI_PATH, args, workDir) {}

TCliSession::TCliSession(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workDir)
    : errPath_(workDir / ".session-stderr") {
    TCliArgv argv(program, args);
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::dup2(toChild[0], 0) < 0 || ::dup2(fromChild[1], 1) < 0 ||
            ::dup2(err, 2) < 0 || ::chdir(workDir.c_str()) != 0)
            ::_exit(127);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        argv.Exec();
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
}

TCliSession::~TCliSession() {
    if (pid_ > 0) Finish();
}

void TCliSession::Send(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(in_, text.data() + done, text.size() - done);
        if (wrote <= 0) throw std::runtime_error("write to the program failed");
        done += static_cast<std::size_t>(wrote);
    }
}

std::string TCliSession::ReadLine() {
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        char buffer[4096];
        const ssize_t got = ::read(out_, buffer, sizeof buffer);
        if (got <= 0) return std::exchange(pending_, {});
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

TCliResult TCliSession::Finish() {
    ::close(in_);
    TCliResult result;
    result.Out = std::exchange(pending_, {});
    char buffer[4096];
    for (ssize_t got; (got = ::read(out_, buffer, sizeof buffer)) > 0;)
        result.Out.append(buffer, static_cast<std::size_t>(got));
    ::close(out_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    pid_ = -1;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Err = Slurp(errPath_);
    return result;
}
#endif

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace tarsik::test
