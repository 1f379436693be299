#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vagent::common {

// Base for work that runs once on a thread of its own. Start() runs OnStart() and then
// Execute() on a new thread; Stop() asks the work to end (IsShuttingDown() turns true)
// and joins the thread. A derived class whose Execute() uses its own members must call
// Stop() in its destructor, before those members go away.
class ThreadedClass {
public:
    // startWaitMs: how long Start() waits for the new thread to have finished OnStart().
    // stopWarnMs: after this long Stop() logs that it is still waiting for the thread
    // (and goes on waiting: the thread uses this object, so it is always joined).
    ThreadedClass(std::string name, unsigned long startWaitMs, unsigned long stopWarnMs);

    // The work; runs once per Start(), even when a stop was asked for meanwhile (it can
    // look at IsShuttingDown() itself).
    virtual void Execute() = 0;
    // Start hook, run on the new thread before Execute().
    virtual void OnStart() {}
    virtual ~ThreadedClass();

    ThreadedClass(const ThreadedClass&) = delete;
    ThreadedClass& operator=(const ThreadedClass&) = delete;

    // Returns false when the thread is already running or cannot be created.
    bool Start();
    // Safe to call more than once, without Start(), and from the thread itself (which
    // then only sets the flag: a thread cannot join itself).
    void Stop();
    bool IsShuttingDown() const { return shuttingDown_.load(); }
    const std::string& GetName() const { return name_; }

private:
    void Run();
    void Join();

    const std::string name_;
    const unsigned long startWaitMs_;
    const unsigned long stopWarnMs_;
    std::atomic<bool> shuttingDown_{false};
    std::mutex stateMutex_;
    std::condition_variable stateCondition_;
    bool started_ = false;   // OnStart() has returned
    bool finished_ = false;  // the thread's work is over
    std::mutex threadMutex_;
    std::thread thread_;
    std::atomic<std::thread::id> workerId_{};
};

}  // namespace vagent::common
