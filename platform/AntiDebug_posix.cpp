#include "AntiDebug.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace tarsik::platform {

std::optional<long> TracerPidOf(std::string_view statusText) {
    constexpr std::string_view key = "TracerPid:";
    std::size_t at = 0;
    while (at < statusText.size()) {
        std::size_t end = statusText.find('\n', at);
        if (end == std::string_view::npos) end = statusText.size();
        const std::string_view line = statusText.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        std::string_view value = line.substr(key.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        long pid = 0;
        const auto [last, error] = std::from_chars(value.data(), value.data() + value.size(), pid);
        if (error != std::errc{} || last != value.data() + value.size() || pid < 0)
            return std::nullopt;
        return pid;
    }
    return std::nullopt;
}

bool DebuggerAttached() {
#if TARSIK_ANTI_DEBUG
    std::ifstream status("/proc/self/status");
    if (!status) return false;  // no /proc: nothing to go by
    std::ostringstream text;
    text << status.rdbuf();
    const auto tracer = TracerPidOf(text.str());
    return tracer.has_value() && *tracer != 0;
#else
    return false;
#endif
}

}  // namespace tarsik::platform
