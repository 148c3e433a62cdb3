#pragma once
// A tick counter the test sets, whose sleeps pass at once and are counted.

#include "Clock.h"

#include <vector>

class FakeClock : public ClockSource {
public:
    explicit FakeClock(std::uint32_t start = 0) : now(start) { SetClockSource(this); }
    ~FakeClock() override { SetClockSource(nullptr); }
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
};
