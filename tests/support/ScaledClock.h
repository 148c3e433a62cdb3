#pragma once
// A tick counter whose time runs `factor` times faster than real time, so
// the program's fixed waits and time-outs shrink while a real peer (a
// simulated device answering in real time) still takes part. Sleeps are
// counted in virtual milliseconds. It is the program's clock while it lives;
// the one before it comes back.
//
// Under the sanitizers or valgrind the program runs several times slower, and
// a stall of a few hundred milliseconds would pass for a lost reply. Those
// runs set VZ_TEST_SLOWDOWN (a number, at least 1) and every scaled clock
// runs that much slower, so the margins in real time grow with it.

#include "Clock.h"
#include "ScopedSeam.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

inline double TestSlowdown()
{
    const char* text = std::getenv("VZ_TEST_SLOWDOWN");
    if (!text || !*text)
        return 1;
    char* end = nullptr;
    const double slowdown = std::strtod(text, &end);
    if (*end != '\0' || !(slowdown >= 1 && slowdown <= 100)) {
        std::fprintf(stderr, "VZ_TEST_SLOWDOWN must be a number from 1 to 100, not '%s'\n", text);
        std::abort();
    }
    return slowdown;
}

class ScaledClock : public ClockSource {
public:
    explicit ScaledClock(double factor, std::uint32_t start = 1'000'000)
        : factor_(factor / TestSlowdown()), start_(start), origin_(std::chrono::steady_clock::now())
    {
    }
    ScaledClock(const ScaledClock&) = delete;
    ScaledClock& operator=(const ScaledClock&) = delete;

    std::uint32_t TickCount() override
    {
        const auto real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin_);
        return start_ + static_cast<std::uint32_t>(real.count() * factor_);
    }
    void Sleep(std::uint32_t milliseconds) override
    {
        sleptMs += milliseconds;
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds / factor_));
    }

    double Factor() const { return factor_; }
    // Real milliseconds for `virtualMs` of this clock.
    int RealMs(double virtualMs) const { return static_cast<int>(virtualMs / factor_ + 0.5); }

    std::uint64_t sleptMs = 0;

private:
    double factor_;
    std::uint32_t start_;
    std::chrono::steady_clock::time_point origin_;
    // Last, so it is the first member to go and the clock is whole while set.
    ScopedClockSource installed_{this};
};
