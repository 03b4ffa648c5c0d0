#pragma once

#include <string>
#include <string_view>

namespace tarsik {

// The bytes in base64, the standard alphabet with padding (RFC 4648, section 4).
std::string Base64(std::string_view bytes);

}  // namespace tarsik
