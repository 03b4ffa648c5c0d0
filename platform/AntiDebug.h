#pragma once

#include <optional>
#include <string_view>

namespace tarsik::platform {

// True when a debugger is attached to this process. Always false in builds made with
// TARSIK_ANTI_DEBUG off, so that the program can be debugged.
bool DebuggerAttached();

#ifndef _WIN32
// The TracerPid field of a /proc/<pid>/status text: the id of the process tracing it, 0 when
// none; nothing when the field is absent or malformed.
std::optional<long> TracerPidOf(std::string_view statusText);
#endif

}  // namespace tarsik::platform
