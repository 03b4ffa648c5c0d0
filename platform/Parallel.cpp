#include "platform/Parallel.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace tarsik::platform {

unsigned ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

void RunInParallel(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    // Joined when it goes, also when the first task raises.
    std::vector<std::jthread> threads;
    threads.reserve(count - 1);
    for (std::size_t i = 1; i < count; ++i) threads.emplace_back(task, i);
    task(0);
}

}  // namespace tarsik::platform
