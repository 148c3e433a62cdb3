#pragma once
// A tick counter the test sets, whose sleeps pass at once and are counted.
// It is the program's clock while it lives; the one before it comes back.

#include "Clock.h"
#include "ScopedSeam.h"

#include <cstdint>
#include <vector>

class FakeClock : public ClockSource {
public:
    explicit FakeClock(std::uint32_t start = 0) : now(start) {}
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::uint32_t TickCount() override { return now; }
    void Sleep(std::uint32_t milliseconds) override
    {
        sleeps.push_back(milliseconds);
        now += milliseconds;
    }

    std::uint32_t now;
    std::vector<std::uint32_t> sleeps;

private:
    // Last, so it is the first member to go and the clock is whole while set.
    ScopedClockSource installed_{this};
};
