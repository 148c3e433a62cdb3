#pragma once
// The millisecond tick counter (unsigned 32-bit, wrapping after 2^32) and the
// sleep. Tests replace the source, e.g. to start just before the wrap or to
// let sleeps pass instantly.

#include <cstdint>

class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual std::uint32_t TickCount() = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

std::uint32_t GetTickCount();
void Sleep(std::uint32_t milliseconds);

// Null restores the real clock. The source must outlive its use. Returns the
// source it replaced, so a test can put it back.
ClockSource* SetClockSource(ClockSource* source);
