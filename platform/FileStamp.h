#pragma once

#include <cstdint>

namespace tarsik::platform {

// What tells one version of a file from another: the file's identity, size and last change.
struct TFileStamp {
    std::uint64_t Device = 0;
    std::uint64_t File = 0;
    std::uint64_t Size = 0;
    std::int64_t Modified = 0;  // in the system's own units

    bool operator==(const TFileStamp&) const = default;
};

}  // namespace tarsik::platform
