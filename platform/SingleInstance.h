#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarsik::platform {

enum class TInstanceLockResult {
    Acquired,     // this process now holds the lock
    AlreadyHeld,  // another holder has it: another instance is running
    Unavailable,  // the lock could not be made at all; the caller runs on without it
};

// The lock that keeps the program to one running instance per user. It is held until the object
// is destroyed, and the system drops it when the process ends, so an instance that crashed leaves
// nothing stale behind. A second lock of the same name fails even within one process.
class TInstanceLock {
public:
    explicit TInstanceLock(const std::string& name);
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    TInstanceLockResult Result() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// Where the instance that holds the lock of that name takes files from later starts of the same
// user: a socket in PrivateRuntimeDirectory() on POSIX, a pipe whose name carries the user's
// security identifier on Windows. Nothing when no such name can be had safely.
std::optional<std::string> InstanceChannelName(const std::string& name);

#ifndef _WIN32
// The user's own folder for the lock file: $XDG_RUNTIME_DIR when it is set, owned by the user and
// closed to everyone else; otherwise a folder of the user's own under the temporary folder, made
// with mode 0700 and checked. Nothing when neither can be had safely.
std::optional<std::filesystem::path> PrivateRuntimeDirectory();
#endif

}  // namespace tarsik::platform
