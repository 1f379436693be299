#include "util/TimeLeft.h"

#include <algorithm>

namespace util {

std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point deadline,
                                   std::chrono::steady_clock::time_point now) {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds::zero());
}

}  // namespace util
