#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "connectivity/BackendConnectivityChecks.h"

namespace localhealthcheck::connectivity {

// Starts the probe and waits for it: in slices of at most one second on condition, until
// done turns true (the probe's completion callback) or stopRequested does, in which case
// the probe's requests are cancelled. Then stops the probe (joining its thread), so its
// results may be read. When the probe's thread cannot be started there is nothing to wait
// for. The mutex is held only while waiting.
void StartAndAwaitBackendProbe(BackendConnectivityChecks& probe, const std::atomic<bool>& stopRequested,
                               const std::atomic<bool>& done, std::mutex& mutex, std::condition_variable& condition);

}  // namespace localhealthcheck::connectivity
