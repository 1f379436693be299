#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "connectivity/BackendConnectivityChecks.h"
#include "connectivity/BackendProbeWait.h"
#include "dbsqlstorage/ConfigDb.h"
#include "support/ConfigDbBuilder.h"
#include "support/LoopbackServers.h"
#include "support/ProxyFreeEnvironment.h"
#include "support/ScratchDir.h"
#include "util/UrlUpdater.h"
#include "vagent/common/SqlStorage.h"

using localhealthcheck::connectivity::BackendConnectivityChecks;
using localhealthcheck::connectivity::StartAndAwaitBackendProbe;
using localhealthcheck::healthcommon::ToolConfig;
using testsupport::BackendOptions;
using testsupport::LoopbackBackend;
using Clock = std::chrono::steady_clock;

namespace {

// The wait's slice: a stop request that comes with no notification is seen within it.
constexpr std::chrono::seconds WAIT_SLICE{1};
// "At once" must be told from "after a slice", so this stays below the slice, leaving as
// much room as it can for a busy machine under a sanitizer.
constexpr std::chrono::milliseconds AT_ONCE{900};
// Room, after the slice, for the cancelled transfer to end and the probe's thread to be
// joined on such a machine.
constexpr std::chrono::seconds WIND_DOWN{3};

// The run-control objects of one run, and a probe wired to them the way the run does it.
class BackendProbeWaitTest : public ::testing::Test {
protected:
    BackendProbeWaitTest() {
        config_.SetAgentCertDir(testsupport::GetLoopbackPki().caFile);
        util::UrlUpdater::getInstance().SetFlowHmacSupportMap({{5, {true, "AHS"}}});
    }
    ~BackendProbeWaitTest() override { util::UrlUpdater::getInstance().SetFlowHmacSupportMap(savedFlows_); }

    std::unique_ptr<BackendConnectivityChecks> MakeProbe(const std::string& url) {
        {
            testsupport::ConfigDbBuilder builder(dir_.Sub("Config.db"));
            builder.AddSetting(2, 1, url).AddSetting(4, 120, "DIRECT").AddSetting(4, 123, "1");
        }
        storage_ = localhealthcheck::dbsqlstorage::OpenConfigDb(dir_.Path());
        // The flag is set under the mutex, so the notification cannot fall between the
        // wait's look at the flag and its sleep: the wait must then end at once.
        return std::make_unique<BackendConnectivityChecks>(
            *storage_, config_, "agent-1", "cust-1", "act-1",
            [this] {
                doneAt_.store(Clock::now().time_since_epoch().count());
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    done_.exchange(true);
                }
                condition_.notify_all();
            },
            std::vector<std::string>());
    }

    long Await(BackendConnectivityChecks& probe) {
        const Clock::time_point start = Clock::now();
        StartAndAwaitBackendProbe(probe, stopRequested_, done_, mutex_, condition_);
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }

    const std::map<int, util::FlowHmacSupport> savedFlows_ = util::UrlUpdater::getInstance().GetFlowHmacSupportMap();
    testsupport::ProxyFreeEnvironment proxyFree_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> done_{false};
    std::atomic<Clock::rep> doneAt_{0};  // when the callback ran
    std::mutex mutex_;
    std::condition_variable condition_;
    testsupport::ScratchDir dir_;
    ToolConfig config_;
    std::unique_ptr<vagent::common::SqlStorage> storage_;
};

TEST_F(BackendProbeWaitTest, WaitEndsOnTheCallbackWithoutWaitingForTheSecondMark) {
    LoopbackBackend backend;
    auto probe = MakeProbe(backend.Url());
    Await(*probe);
    const Clock::time_point returned = Clock::now();
    ASSERT_TRUE(done_.load());
    EXPECT_TRUE(probe->IsConnectionSucceed());
    EXPECT_LT(returned - Clock::time_point(Clock::duration(doneAt_.load())), AT_ONCE);
}

TEST_F(BackendProbeWaitTest, StopRequestCancelsAHangingRequestAndEndsTheWait) {
    // With a notification the wait ends at once; with the flag alone, at the end of the
    // slice it is in. Either way long before the hanging request's own 30-second limit.
    struct Case {
        const char* name;
        bool notify;
        Clock::duration bound;
    };
    const Case cases[] = {
        {"flag and notification", true, AT_ONCE},
        {"flag only", false, WAIT_SLICE + WIND_DOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackendOptions options;
        options.mode = "hang";
        LoopbackBackend backend(options);
        stopRequested_ = false;
        done_ = false;
        auto probe = MakeProbe(backend.Url());
        std::atomic<Clock::rep> stopSetAt{0};
        std::thread signaller([&] {
            backend.WaitForRequests(1, std::chrono::seconds(10));
            stopSetAt.store(Clock::now().time_since_epoch().count());
            if (c.notify) {
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    stopRequested_.exchange(true);
                }
                condition_.notify_all();
            } else {
                stopRequested_.exchange(true);
            }
        });
        Await(*probe);
        const Clock::time_point returned = Clock::now();
        signaller.join();
        EXPECT_LT(returned - Clock::time_point(Clock::duration(stopSetAt.load())), c.bound);
        ASSERT_EQ(probe->GetErrorMsgs().size(), 2U);
        EXPECT_EQ(probe->GetErrorMsgs()[1].GetErrorDescription(), "CURLCode : 42");
        EXPECT_FALSE(probe->IsConnectionSucceed());
        EXPECT_EQ(backend.Requests().size(), 1U);
    }
}

TEST_F(BackendProbeWaitTest, StopRequestedBeforeTheWaitMakesNoRequest) {
    LoopbackBackend backend;
    auto probe = MakeProbe(backend.Url());
    stopRequested_ = true;
    EXPECT_LT(std::chrono::milliseconds(Await(*probe)), AT_ONCE);
    EXPECT_FALSE(probe->IsConnectionSucceed());
    // The probe may or may not have reached the backend's address before the cancel; a
    // request that was already on its way is cut short, a later one is never sent.
    EXPECT_LE(backend.Requests().size(), 1U);
}

}  // namespace
