#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

// Run control shared by the signal handler, the run and the backend probe's thread.
extern std::atomic<bool> stopRequested;     // SIGTERM or SIGQUIT arrived
extern std::atomic<bool> connectivityDone;  // the backend probe has finished
extern std::mutex connectivityMutex;        // held by the run only while it waits for the probe
extern std::condition_variable connectivityCondition;
// Handed to the probe: sets connectivityDone and wakes the waiting run, taking no lock.
extern const std::function<void()> connectivityDoneCallback;

// One whole health-check run. Returns 0 when the run got to its end (whatever the verdict,
// also when the logger or the working directory could not be set up) and 1 when an
// exception ended it.
int ExecuteTool(const std::string& installPath, const std::string& runArgument);
