#pragma once

#include <cstdint>

namespace platform {

// Hardware timer rates, in ticks per second, of the Macs the tool runs on.
constexpr std::uint64_t INTEL_TIMER_FREQUENCY = 1000000000;  // ticks are nanoseconds
constexpr std::uint64_t APPLE_SILICON_TIMER_FREQUENCY = 24000000;

// Nanoseconds in ticks of a timer running at frequency ticks per second, rounded down and
// held at the largest value when they do not fit. 0 for a frequency of 0.
std::uint64_t TicksToNanoseconds(std::uint64_t ticks, std::uint64_t frequency);

// The timer rate that a time base (nanoseconds = ticks * numerator / denominator) stands for;
// 0 when the time base is not usable.
std::uint64_t FrequencyOfTimebase(std::uint32_t numerator, std::uint32_t denominator);

}  // namespace platform
