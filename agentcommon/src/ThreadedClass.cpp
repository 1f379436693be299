/*
 * Runs OnStart and then Execute on one worker thread. Start launches it and waits a limited time
 * for OnStart; Stop raises shuttingDown_ and joins. threadMutex_ guards the thread handle and
 * makes Start and Stop take turns, while stateMutex_ guards started_ and finished_, which the
 * worker announces through stateCondition_.
 */
#include "vagent/common/ThreadedClass.h"

#include <chrono>
#include <exception>
#include <system_error>

#include "util/SystemCalls.h"
#include "vagent/common/LogLine.h"

namespace vagent::common {

namespace {
constexpr std::size_t MAX_THREAD_NAME = 15;  // what the system keeps of a thread's name
}

ThreadedClass::ThreadedClass(std::string name, unsigned long startWaitMs, unsigned long stopWarnMs)
    : name_(std::move(name)), startWaitMs_(startWaitMs), stopWarnMs_(stopWarnMs) {}

ThreadedClass::~ThreadedClass() {
    Stop();
}

bool ThreadedClass::Start() {
    std::lock_guard<std::mutex> threadLock(threadMutex_);
    // A worker that has ended stays joinable until Stop joins it, so a new Start is refused until
    // then.
    if (thread_.joinable()) {
        return false;
    }
    shuttingDown_.store(false);
    {
        std::lock_guard<std::mutex> stateLock(stateMutex_);
        started_ = false;
        finished_ = false;
    }
    try {
        thread_ = std::thread(&ThreadedClass::Run, this);
    } catch (const std::system_error& error) {
        LogError("Failed to start thread ", name_, ": ", error.what());
        return false;
    }
    std::unique_lock<std::mutex> stateLock(stateMutex_);
    // Waiting for finished_ too ends the wait early when OnStart throws. The result is true even
    // then, or after a timeout: it says only that the thread was launched.
    stateCondition_.wait_for(stateLock, std::chrono::milliseconds(startWaitMs_),
                             [this] { return started_ || finished_; });
    return true;
}

void ThreadedClass::Run() {
    workerId_.store(std::this_thread::get_id());
    // Linux refuses a longer name instead of cutting it.
    util::NameCurrentThread(name_.substr(0, MAX_THREAD_NAME));
    try {
        OnStart();
        {
            std::lock_guard<std::mutex> stateLock(stateMutex_);
            started_ = true;
        }
        stateCondition_.notify_all();
        Execute();
    } catch (const std::exception& error) {
        // An exception leaving the thread function would terminate the process.
        LogError("Thread ", name_, " ended by an exception: ", error.what());
    } catch (...) {
        LogError("Thread ", name_, " ended by an unknown exception");
    }
    {
        std::lock_guard<std::mutex> stateLock(stateMutex_);
        finished_ = true;
    }
    stateCondition_.notify_all();
}

void ThreadedClass::Stop() {
    shuttingDown_.store(true);
    // A thread cannot join itself, so on the worker Stop only raises the flag; another thread must
    // still join.
    if (workerId_.load() == std::this_thread::get_id()) {
        return;
    }
    std::lock_guard<std::mutex> threadLock(threadMutex_);
    if (thread_.joinable()) {
        Join();
    }
}

void ThreadedClass::Join() {
    {
        std::unique_lock<std::mutex> stateLock(stateMutex_);
        // The time limit only triggers the warning; the join below waits as long as it takes.
        if (!stateCondition_.wait_for(stateLock, std::chrono::milliseconds(stopWarnMs_),
                                      [this] { return finished_; })) {
            LogWarning("Waiting for thread ", name_, " to finish");
        }
    }
    thread_.join();
    // The system may give the id to a new thread, which Stop would then mistake for the worker.
    workerId_.store(std::thread::id());
}

}  // namespace vagent::common
