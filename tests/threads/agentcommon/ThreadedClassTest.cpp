#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "vagent/common/ThreadedClass.h"

using namespace std::chrono_literals;

namespace {

// Records what ran, where, and in which order.
class Recorder : public vagent::common::ThreadedClass {
public:
    enum class Behaviour { Return, WaitForStop, StopItself, Throw };

    explicit Recorder(Behaviour behaviour = Behaviour::Return)
        : ThreadedClass("BackendConnectivity", 100, 100), behaviour_(behaviour) {}
    ~Recorder() override { Stop(); }

    void OnStart() override { Note("OnStart"); }
    void Execute() override {
        Note("Execute");
        executeThread_ = std::this_thread::get_id();
        char name[32] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        threadName_ = name;
        switch (behaviour_) {
            case Behaviour::Return: break;
            case Behaviour::WaitForStop:
                while (!IsShuttingDown()) {
                    std::this_thread::sleep_for(1ms);
                }
                Note("saw stop");
                break;
            case Behaviour::StopItself:
                Stop();
                Note(IsShuttingDown() ? "stopped itself" : "still running");
                break;
            case Behaviour::Throw: throw std::runtime_error("probe failed");
        }
    }

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::thread::id ExecuteThread() const { return executeThread_; }
    const std::string& ThreadName() const { return threadName_; }

private:
    void Note(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }

    Behaviour behaviour_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::thread::id executeThread_;
    std::string threadName_;
};

using Events = std::vector<std::string>;

}  // namespace

TEST(ThreadedClass, RunsOnStartThenExecuteOnANamedThreadOfItsOwn) {
    Recorder recorder;
    EXPECT_FALSE(recorder.IsShuttingDown());
    ASSERT_TRUE(recorder.Start());
    recorder.Stop();
    EXPECT_EQ(recorder.Events(), (Events{"OnStart", "Execute"}));
    EXPECT_NE(recorder.ExecuteThread(), std::this_thread::get_id());
    EXPECT_EQ(recorder.ThreadName(), "BackendConnecti");  // the system keeps 15 characters
    EXPECT_TRUE(recorder.IsShuttingDown());
}

TEST(ThreadedClass, StopSignalsTheWorkAndWaitsForIt) {
    Recorder recorder(Recorder::Behaviour::WaitForStop);
    ASSERT_TRUE(recorder.Start());
    EXPECT_FALSE(recorder.Start()) << "a second start while running";
    std::this_thread::sleep_for(20ms);
    recorder.Stop();
    EXPECT_EQ(recorder.Events(), (Events{"OnStart", "Execute", "saw stop"}));
}

TEST(ThreadedClass, StopIsSafeWithoutStartTwiceAndFromItsOwnThread) {
    {
        Recorder neverStarted;
        neverStarted.Stop();
        neverStarted.Stop();
        EXPECT_TRUE(neverStarted.Events().empty());
    }
    Recorder selfStopping(Recorder::Behaviour::StopItself);
    ASSERT_TRUE(selfStopping.Start());
    selfStopping.Stop();
    selfStopping.Stop();
    EXPECT_EQ(selfStopping.Events(), (Events{"OnStart", "Execute", "stopped itself"}));
}

TEST(ThreadedClass, ExceptionFromTheWorkEndsOnlyTheThread) {
    Recorder recorder(Recorder::Behaviour::Throw);
    ASSERT_TRUE(recorder.Start());
    recorder.Stop();
    EXPECT_EQ(recorder.Events(), (Events{"OnStart", "Execute"}));
}

TEST(ThreadedClass, CanBeStartedAgainAfterStop) {
    Recorder recorder;
    ASSERT_TRUE(recorder.Start());
    recorder.Stop();
    ASSERT_TRUE(recorder.Start());
    recorder.Stop();
    EXPECT_EQ(recorder.Events(), (Events{"OnStart", "Execute", "OnStart", "Execute"}));
}
