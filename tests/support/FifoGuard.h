#pragma once
// POSIX only: FIFOs for the tests that make sure nothing waits on one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tarsik::test {

// Makes a FIFO at `path` and watches it: should an open of it block (the fault the tests look
// for), the guard opens its other end every `patience`, which lets that open return, and Finish
// says so. A test of a fault that hangs then fails instead of hanging the suite.
class TFifoGuard {
public:
    explicit TFifoGuard(std::filesystem::path path,
                        std::chrono::seconds patience = std::chrono::seconds(10))
        : path_(std::move(path)) {
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        watcher_ = std::thread([this, patience] {
            std::unique_lock lock(mutex_);
            while (!done_.wait_for(lock, patience, [this] { return finished_; })) {
                // Someone is stuck waiting for a writer: be one, and leave at once.
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    released_ = true;
                    ::close(fd);
                }
            }
        });
    }
    ~TFifoGuard() {
        Finish();
        watcher_.join();
    }
    TFifoGuard(const TFifoGuard&) = delete;
    TFifoGuard& operator=(const TFifoGuard&) = delete;

    bool Made() const { return made_; }
    const std::filesystem::path& Path() const { return path_; }
    // Ends the watch; true when an open had to be released.
    bool Finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        std::lock_guard lock(mutex_);
        return released_;
    }

private:
    std::filesystem::path path_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool released_ = false;
    std::thread watcher_;
};

}  // namespace tarsik::test
