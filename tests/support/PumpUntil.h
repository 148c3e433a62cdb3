#pragma once
// Waiting in tests with a deadline, the window's messages processed meanwhile.

#include "MessagePump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

// Processes messages until `done` holds; fails the test at the deadline.
inline void PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition not met in time";
        PumpWaitingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Processes messages for a while, for checks that something does NOT happen.
inline void PumpFor(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        PumpWaitingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
