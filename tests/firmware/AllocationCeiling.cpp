/*
 * Replaces every global operator new and delete so a test can cap the size of any single request.
 * An AllocationCeiling stores its limit in a shared atomic that the plain operator new checks, and
 * every array and nothrow form is routed through that one function. Each refusal raises a shared
 * counter, which the constructor zeroes and Refused reads. The destructor restores SIZE_MAX, which
 * lifts the cap entirely rather than bringing back an earlier one.
 */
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

// Every form is replaced, not only the plain one the others call by default:
// a sanitizer runtime brings its own nothrow and array forms otherwise.
void* operator new(std::size_t size)
{
    // Only requests above the cap count as refused; a malloc failure below it goes through the
    // new-handler loop instead.
    if (size > gCeiling.load(std::memory_order_relaxed)) {
        ++gRefused;
        throw std::bad_alloc();
    }
    for (;;) {
        // malloc(0) may return null, so a zero-byte request asks for one byte.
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

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return ::operator new(size, std::nothrow);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
