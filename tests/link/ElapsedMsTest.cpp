// The elapsed-time rule of the waits, across the tick counter's wrap.

#include "WaitPrimitives.h"

#include "FakeClock.h"

#include <gtest/gtest.h>

#include <cstdint>

// Each case sets FakeClock to now. When now is below start, only now is counted: 0xFFFFFFFF − 99
// to 200 gives 200, not the 300 that plain unsigned subtraction would give.
TEST(ElapsedMsTest, CountsOnlyTheTimeSinceAWrap)
{
    struct Case {
        const char* name;
        std::uint32_t start, now, expected;
    };
    const Case cases[] = {
        {"plain", 1000, 1500, 500},
        {"no time", 7, 7, 0},
        {"wrapped: only the part after the wrap", 0xFFFFFFFFu - 99, 200, 200},
        {"up to the last tick", 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(c.now);
        EXPECT_EQ(ElapsedMs(c.start), c.expected);
    }
}
