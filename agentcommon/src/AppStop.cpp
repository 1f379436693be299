/*
 * Keeps one process-wide stop flag that can also be cleared; being lock-free, it may be set inside
 * a signal handler.
 */
#include "util/AppStop.h"

#include <atomic>

namespace util {

namespace {
std::atomic<bool> appStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from signal handlers");
}  // namespace

void SetAppStopRequested(bool requested) {
    appStopRequested.store(requested);
}

bool IsAppStopRequested() {
    return appStopRequested.load();
}

}  // namespace util
