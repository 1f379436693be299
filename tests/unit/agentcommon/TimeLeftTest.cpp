#include <gtest/gtest.h>

#include <chrono>

#include "util/TimeLeft.h"

using namespace std::chrono_literals;

TEST(TimeLeft, RoundsUpSoAWaitNeverEndsBeforeTheDeadline) {
    const struct {
        std::chrono::steady_clock::duration ahead;
        std::chrono::milliseconds left;
    } cases[] = {
        {100ms, 100ms}, {1ms + 900us, 2ms}, {900us, 1ms}, {1ns, 1ms}, {0ms, 0ms}, {-1ns, 0ms}, {-5ms, 0ms},
    };
    const auto now = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        EXPECT_EQ(util::TimeLeft(now + c.ahead, now), c.left)
            << std::chrono::duration_cast<std::chrono::nanoseconds>(c.ahead).count() << " ns ahead";
    }
}
