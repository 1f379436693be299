/*
 * Tests the conversion of timer ticks to nanoseconds and the derivation of a timer's rate from its
 * timebase fraction. The tables cover the two known rates, rounding, the edges of 64-bit
 * arithmetic and an unknown rate. The two functions fit together: a timebase that makes no sense
 * gives rate 0, and rate 0 turns any tick count into time 0.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "platform/TimerTicks.h"

namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(TimerTicks, TicksBecomeNanosecondsAtTheTimersRate) {
    struct Case {
        const char* what;
        std::uint64_t ticks;
        std::uint64_t frequency;
        std::uint64_t nanoseconds;
    };
    // At 125/3 ns a tick, 1 tick is 41.67 ns and reads as 41. MAX / 125 * 3 ticks come to
    // 18446744073709551500 ns, which still fits; 3 more ticks add 125 ns and pass the limit by 10,
    // so the result stays at MAX instead of wrapping.
    const Case cases[] = {
        {"Intel: a tick is a nanosecond", 1500000000, platform::INTEL_TIMER_FREQUENCY, 1500000000},
        {"Apple silicon: 24 ticks a microsecond", 24, platform::APPLE_SILICON_TIMER_FREQUENCY, 1000},
        {"Apple silicon: 125/3 ns a tick", 3, platform::APPLE_SILICON_TIMER_FREQUENCY, 125},
        {"Apple silicon: a part of a nanosecond is dropped", 1, platform::APPLE_SILICON_TIMER_FREQUENCY, 41},
        {"Apple silicon: one hour of CPU", 86400000000ULL, platform::APPLE_SILICON_TIMER_FREQUENCY, 3600000000000ULL},
        {"no time", 0, platform::APPLE_SILICON_TIMER_FREQUENCY, 0},
        // Multiplied first in 64 bits these would wrap and read as a small time.
        {"Apple silicon: largest tick count that fits", MAX / 125 * 3, platform::APPLE_SILICON_TIMER_FREQUENCY,
         MAX / 125 * 125},
        {"Apple silicon: tick count beyond the largest time", MAX / 125 * 3 + 3,
         platform::APPLE_SILICON_TIMER_FREQUENCY, MAX},
        {"Intel: largest tick count", MAX, platform::INTEL_TIMER_FREQUENCY, MAX},
        {"Intel: tick count past 64-bit products", MAX / 1000, platform::INTEL_TIMER_FREQUENCY, MAX / 1000},
        {"unknown rate", 12345, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::TicksToNanoseconds(c.ticks, c.frequency), c.nanoseconds) << c.what;
    }
}

// A timebase is nanoseconds per tick as a fraction, so the rate is its inverse: 125/3 ns a tick
// means 24 ticks a microsecond. A zero in either place gives 0 and must not cause a division by
// zero.
TEST(TimerTicks, TimebaseGivesTheRateItStandsFor) {
    EXPECT_EQ(platform::FrequencyOfTimebase(125, 3), platform::APPLE_SILICON_TIMER_FREQUENCY);
    EXPECT_EQ(platform::FrequencyOfTimebase(1, 1), platform::INTEL_TIMER_FREQUENCY);
    EXPECT_EQ(platform::FrequencyOfTimebase(0, 1), 0u);
    EXPECT_EQ(platform::FrequencyOfTimebase(1, 0), 0u);
}

}  // namespace
