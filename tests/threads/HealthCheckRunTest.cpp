/*
 * Checks that the connectivity callback sets the shared done flag and wakes a run blocked on the
 * condition variable, which would otherwise sleep out its full 5 seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "HealthCheckRun.h"

using namespace std::chrono_literals;

TEST(HealthCheckRun, CompletionCallbackWakesTheWaitingRunAtOnce) {
    connectivityDone.exchange(false);
    auto waited = std::async(std::launch::async, [] {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(connectivityMutex);
        connectivityCondition.wait_until(lock, start + 5s, [] { return connectivityDone.load(); });
        return std::chrono::steady_clock::now() - start;
    });
    // Lets the waiter block first: a flag set before the wait would satisfy the predicate without
    // any notification.
    std::this_thread::sleep_for(50ms);
    const std::function<void()> callback = connectivityDoneCallback;  // the probe gets a copy
    callback();
    EXPECT_TRUE(connectivityDone.load());
    EXPECT_LT(waited.get(), 2s);
    connectivityDone.exchange(false);
}
