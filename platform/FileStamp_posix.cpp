#include "platform/FileStamp_posix.h"

namespace tarsik::platform {

TFileStamp StampOfFileStatus(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

std::optional<TFileStamp> StampOfOpenFile(std::intptr_t file) {
    struct stat info {};
    if (::fstat(static_cast<int>(file), &info) != 0) return std::nullopt;
    return StampOfFileStatus(info);
}

}  // namespace tarsik::platform
