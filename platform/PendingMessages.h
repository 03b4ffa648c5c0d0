#pragma once

#include <chrono>
#include <functional>

namespace tarsik::platform {

// A pending-messages hook for long scans: it lets the Qt event loop handle what is pending, but
// only when at least interval has passed since it last did. The matcher calls it at every line
// and every compare step, far more often than a window needs to stay responsive.
std::function<void()> ThrottledMessagePump(
    std::chrono::milliseconds interval = std::chrono::milliseconds(10));

}  // namespace tarsik::platform
