#include "SignatureDatabase.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include "platform/FileStamp_posix.h"

namespace tarsik::platform {

namespace {

class TDatabaseStream final : public TDatabaseFile {
public:
    explicit TDatabaseStream(int fd) : fd_(fd) {}
    ~TDatabaseStream() override { ::close(fd_); }
    TDatabaseStream(const TDatabaseStream&) = delete;
    TDatabaseStream& operator=(const TDatabaseStream&) = delete;

    std::size_t Read(std::span<std::byte> out) override {
        for (;;) {
            const ssize_t got = ::read(fd_, out.data(), out.size());
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) throw InOutErrorFromSystem(errno);
        }
    }

    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override {
        std::size_t done = 0;
        while (done < out.size()) {
            const auto at = static_cast<std::uint64_t>(offset + done);
            if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
            const ssize_t got =
                ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at));
            if (got == 0) break;
            if (got > 0) {
                done += static_cast<std::size_t>(got);
            } else if (errno != EINTR) {
                throw InOutErrorFromSystem(errno);
            }
        }
        return done;
    }

private:
    int fd_;
};

}  // namespace

std::filesystem::path ExecutableDirectory() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable.parent_path();
}

namespace {

// Only an absolute path names a place; the XDG rules ignore a relative one.
std::filesystem::path AbsoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

// $HOME, or the home directory the user database names when it is unset.
std::filesystem::path HomeDirectory() {
    if (auto home = AbsoluteFromEnvironment("HOME"); !home.empty()) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

}  // namespace

std::filesystem::path UserDatabasePath() {
    std::filesystem::path dataHome = AbsoluteFromEnvironment("XDG_DATA_HOME");
    if (dataHome.empty()) {
        const std::filesystem::path home = HomeDirectory();
        if (home.empty()) return {};
        dataHome = home / ".local" / "share";
    }
    return dataHome / "tarsik" / "Signs.txt";
}

EInOutError InOutErrorFromSystem(int systemCode) {
    switch (systemCode) {
        case ENOENT:
            return EInOutError(2);
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return EInOutError(3);
        case EMFILE:
        case ENFILE:
            return EInOutError(4);
        case EACCES:
        case EPERM:
            return EInOutError(5);
        default:
            return EInOutError(systemCode, "I/O error " + std::to_string(systemCode));
    }
}

std::unique_ptr<TDatabaseFile> OpenDatabase(const std::filesystem::path& path, TNoDatabase* why,
                                            TFileStamp* stamp, TDatabaseSharing) {
    const auto none = [why](TNoDatabase reason) {
        if (why != nullptr) *why = reason;
        return nullptr;
    };
    if (path.empty()) return none(TNoDatabase::Missing);  // a place the system cannot tell
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return none(TNoDatabase::Missing);
        // Like a dangling link, a loop of links leads to no file: skipped as well, not an error
        // that stops every identification.
        if (errno == ELOOP) return none(TNoDatabase::LinkLoop);
        // Something is there that we cannot look at; opening it reports why.
    } else if (S_ISDIR(info.st_mode)) {
        return none(TNoDatabase::Directory);
    }
    // Non-blocking, so that a FIFO of that name cannot hold the open up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return none(TNoDatabase::Missing);  // gone since the look above
        if (errno == ELOOP) return none(TNoDatabase::LinkLoop);
        throw InOutErrorFromSystem(errno);
    }
    auto stream = std::make_unique<TDatabaseStream>(fd);
    // Only a regular file is a database: it may have been replaced by a directory since the look
    // above, and a FIFO or a device could stall or never end the scan.
    if (::fstat(fd, &info) != 0) throw InOutErrorFromSystem(errno);
    if (S_ISDIR(info.st_mode)) return none(TNoDatabase::Directory);
    if (!S_ISREG(info.st_mode)) return none(TNoDatabase::NotRegularFile);
    if (stamp != nullptr) *stamp = StampOfFileStatus(info);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return stream;
}

}  // namespace tarsik::platform
