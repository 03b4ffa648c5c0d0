#pragma once

#include <cstddef>
#include <functional>

// Work spread over the machine's processors, for the core's pieces that can use them (the
// signature index reads a large database in parts) but start no threads of their own.
namespace tarsik::platform {

// How many threads the machine runs at once; at least 1.
unsigned ProcessorCount();

// Calls task(i) for every i below count, each on a thread of its own but the first, which runs
// on the caller's; returns once every call returned.
void RunInParallel(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace tarsik::platform
