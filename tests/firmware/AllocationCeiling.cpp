#include "AllocationCeiling.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> gCeiling{SIZE_MAX};
std::atomic<int> gRefused{0};
} // namespace

namespace fwtest {

AllocationCeiling::AllocationCeiling(std::size_t bytes)
{
    gRefused = 0;
    gCeiling = bytes;
}

AllocationCeiling::~AllocationCeiling()
{
    gCeiling = SIZE_MAX;
}

int AllocationCeiling::Refused() const
{
    return gRefused;
}

} // namespace fwtest

// The replacement every other form of new (array, nothrow) ends up in.
void* operator new(std::size_t size)
{
    if (size > gCeiling.load(std::memory_order_relaxed)) {
        ++gRefused;
        throw std::bad_alloc();
    }
    for (;;) {
        if (void* p = std::malloc(size == 0 ? 1 : size))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
