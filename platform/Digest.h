#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace tarsik::platform {

// The MD5 of a few bytes at once (the import hash and the like), in lower-case hexadecimal, by
// the system's own cryptographic library. Throws EHashError (platform/FileHashes.h) when that
// library fails.
std::string Md5Hex(std::span<const std::byte> bytes);

}  // namespace tarsik::platform
