/*
 * Converts timer ticks and time bases with integer arithmetic alone.
 */
#include "platform/TimerTicks.h"

#include <limits>

namespace platform {

namespace {

constexpr std::uint64_t NANOSECONDS_PER_SECOND = 1000000000;
__extension__ typedef unsigned __int128 Wide;

}  // namespace

std::uint64_t TicksToNanoseconds(std::uint64_t ticks, std::uint64_t frequency) {
    if (frequency == 0) {
        return 0;
    }
    // The product needs 128 bits: at 24000000 ticks per second, about 13 minutes of ticks times
    // 1000000000 already exceeds 64 bits.
    const Wide nanoseconds = static_cast<Wide>(ticks) * NANOSECONDS_PER_SECOND / frequency;
    constexpr std::uint64_t LARGEST = std::numeric_limits<std::uint64_t>::max();
    return nanoseconds > LARGEST ? LARGEST : static_cast<std::uint64_t>(nanoseconds);
}

std::uint64_t FrequencyOfTimebase(std::uint32_t numerator, std::uint32_t denominator) {
    if (numerator == 0 || denominator == 0) {
        return 0;
    }
    // A time base of 125/3 gives 3 * 1000000000 / 125 = 24000000.
    return static_cast<std::uint64_t>(denominator) * NANOSECONDS_PER_SECOND / numerator;
}

}  // namespace platform
