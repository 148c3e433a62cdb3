/*
 * Routes the tick count and sleeps through one replaceable source. That source is the steady
 * system clock unless a test installs another with SetClockSource.
 */
#include "Clock.h"

#include <chrono>
#include <thread>
#include <utility>

namespace {
class SystemClock : public ClockSource {
public:
    std::uint32_t TickCount() override
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        // Milliseconds since the steady clock's own starting point, cut to 32 bits, so the count
        // wraps about every 49.7 days.
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    void Sleep(std::uint32_t milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

SystemClock g_systemClock;
ClockSource* g_source = &g_systemClock;
} // namespace

std::uint32_t GetTickCount()
{
    return g_source->TickCount();
}

void Sleep(std::uint32_t milliseconds)
{
    g_source->Sleep(milliseconds);
}

ClockSource* SetClockSource(ClockSource* source)
{
    // A null source falls back to the built-in system clock, so the pointer in use is never null.
    return std::exchange(g_source, source ? source : &g_systemClock);
}
