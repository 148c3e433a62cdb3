#pragma once
// Lets a test refuse large allocations, so a loader that tried to hold a
// 2 GiB file fails fast (and visibly) instead of taking the memory.

#include <cstddef>

namespace fwtest {

class AllocationCeiling {
public:
    // While alive, operator new refuses any request above `bytes`.
    explicit AllocationCeiling(std::size_t bytes);
    ~AllocationCeiling();
    AllocationCeiling(const AllocationCeiling&) = delete;
    AllocationCeiling& operator=(const AllocationCeiling&) = delete;

    // Requests refused since this ceiling was set.
    int Refused() const;
};

} // namespace fwtest
