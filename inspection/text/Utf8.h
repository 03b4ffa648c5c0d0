#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarsik {

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// UTF-16 text, little-endian as PE resources hold it, as UTF-8; a lone surrogate becomes U+FFFD,
// and so does an odd last byte.
std::string Utf16LeToUtf8(std::span<const std::byte> bytes);

}  // namespace tarsik
