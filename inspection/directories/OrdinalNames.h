#pragma once

#include <cstdint>
#include <string_view>

namespace tarsik {

// The name a function imported by ordinal has in the few system libraries whose ordinals the
// import hash resolves: ws2_32.dll, wsock32.dll and oleaut32.dll (module names lower-case).
// Empty for every other module and for an ordinal the library does not name.
std::string_view OrdinalName(std::string_view module, std::uint32_t ordinal);

}  // namespace tarsik
