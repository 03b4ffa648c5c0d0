#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarsik::platform {

namespace {

// A folder only this user can enter or change: another user must be unable to create or hold
// the lock file in it.
bool IsPrivateDirectory(const std::filesystem::path& dir) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::filesystem::path> PrivateRuntimeDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime == '/') {
        if (IsPrivateDirectory(runtime)) return std::filesystem::path(runtime);
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = (tmp != nullptr && *tmp == '/') ? tmp : "/tmp";
    const std::filesystem::path own = base / ("tarsik-" + std::to_string(::geteuid()));
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // An existing folder of that name counts only when it is ours and closed to others.
    if (!IsPrivateDirectory(own)) return std::nullopt;
    return own;
}

std::optional<std::string> InstanceChannelName(const std::string& name) {
    const auto dir = PrivateRuntimeDirectory();
    if (!dir) return std::nullopt;
    std::string path = (*dir / (name + ".socket")).string();
    // A socket's path must fit the address structure's fixed field.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
    return path;
}

struct TInstanceLock::TImpl {
    int fd = -1;
    TInstanceLockResult result = TInstanceLockResult::Unavailable;

    ~TImpl() {
        if (fd >= 0) ::close(fd);  // closing drops the lock
    }
};

TInstanceLock::TInstanceLock(const std::string& name) : impl_(std::make_unique<TImpl>()) {
    const auto dir = PrivateRuntimeDirectory();
    if (!dir) return;
    const std::filesystem::path file = *dir / name;
    impl_->fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (impl_->fd < 0) return;
    // flock locks belong to the open file description, so a second open in this very process
    // is refused as well; the system drops the lock with the last descriptor.
    int rc;
    do {
        rc = ::flock(impl_->fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        impl_->result = TInstanceLockResult::Acquired;
    } else {
        impl_->result = errno == EWOULDBLOCK ? TInstanceLockResult::AlreadyHeld
                                             : TInstanceLockResult::Unavailable;
        ::close(impl_->fd);
        impl_->fd = -1;
    }
}

TInstanceLock::~TInstanceLock() = default;

TInstanceLockResult TInstanceLock::Result() const { return impl_->result; }

}  // namespace tarsik::platform
