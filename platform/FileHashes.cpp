#include "platform/FileHashes.h"

#include <utility>

namespace tarsik::platform {

std::string Md5Of(std::span<const std::byte> bytes) {
    THasher hasher;
    hasher.Update(bytes);
    return std::move(hasher).Finish().Md5;
}

}  // namespace tarsik::platform
