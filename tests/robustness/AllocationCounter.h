#pragma once

#include <cstddef>

namespace tarsik::test {

// Counts the bytes held through the global operator new of the program that links
// AllocationCounter.cpp, so a test can show that a piece of work stays within a memory bound.
class TAllocationWatch {
public:
    TAllocationWatch();  // starts watching from the bytes held now
    // The most bytes held at once since the watch started, beyond those held at its start.
    std::size_t PeakGrowth() const;

private:
    std::size_t start_;
};

}  // namespace tarsik::test
