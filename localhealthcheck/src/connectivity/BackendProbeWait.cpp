/*
 * Runs one probe from start to join in the calling thread, with two atomic flags and a condition
 * variable as the only signals from outside.
 */
#include "connectivity/BackendProbeWait.h"

#include <chrono>

#include "vagent/common/LogLine.h"

namespace localhealthcheck::connectivity {

namespace {
constexpr std::chrono::nanoseconds WAIT_SLICE{1000000000};
}  // namespace

void StartAndAwaitBackendProbe(BackendConnectivityChecks& probe, const std::atomic<bool>& stopRequested,
                               const std::atomic<bool>& done, std::mutex& mutex, std::condition_variable& condition) {
    if (!probe.Start()) {
        vagent::common::LogError("Failed to start the backend connectivity probe");
        probe.Stop();
        return;
    }
    while (!done.load()) {
        std::unique_lock<std::mutex> lock(mutex);
        // A notification sent just before the wait begins is lost, but the deadline limits that
        // delay to one slice, after which the flags are read again.
        condition.wait_until(lock, std::chrono::steady_clock::now() + WAIT_SLICE,
                             [&] { return stopRequested.load() || done.load(); });
        if (stopRequested.load()) {
            probe.CancelRequests();
            lock.unlock();
            break;
        }
        lock.unlock();
    }
    probe.Stop();
}

}  // namespace localhealthcheck::connectivity
