#include "PendingMessages.h"

#include <QCoreApplication>
#include <memory>

namespace tarsik::platform {

std::function<void()> ThrottledMessagePump(std::chrono::milliseconds interval) {
    using Clock = std::chrono::steady_clock;
    auto last = std::make_shared<Clock::time_point>();  // epoch: the first call pumps at once
    return [last, interval] {
        const auto now = Clock::now();
        if (now - *last < interval) return;
        *last = now;
        QCoreApplication::processEvents();
    };
}

}  // namespace tarsik::platform
