#pragma once

#include <cstdint>
#include <optional>

namespace tarsik::platform {

// What tells one version of a file from another: the file's identity, size and last change. The
// modification time can be put back by anyone who rewrites the file; the time its inode (on
// Windows its attributes) last changed cannot, so a rewrite in place shows there.
struct TFileStamp {
    std::uint64_t Device = 0;
    std::uint64_t File = 0;
    std::uint64_t Size = 0;
    std::int64_t Modified = 0;  // in the system's own units
    std::int64_t Changed = 0;   // likewise

    bool operator==(const TFileStamp&) const = default;
};

// The stamp of a file the program holds open (a descriptor on POSIX, a HANDLE on Windows); none
// when the system cannot tell, or, on Windows, when it is no file on disk.
std::optional<TFileStamp> StampOfOpenFile(std::intptr_t file);

}  // namespace tarsik::platform
