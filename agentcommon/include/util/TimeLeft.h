#pragma once

#include <chrono>

namespace util {

// The milliseconds from now until deadline, rounded up, and never negative: a poll, wait or
// sleep of this long never ends before the deadline, and 0 means it has passed.
std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point deadline,
                                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace util
