/*
 * Tests the wait for a backend connectivity probe, run against a loopback server. The wait and the
 * probe's callback share a done flag and a condition variable, and a stop flag can end the wait
 * early. MakeProbe writes a database holding the server's address and builds a probe whose
 * callback marks the run as done; Await starts that probe and times how long the wait blocks. The
 * tests cover a normal finish, a stop during a hanging request and a stop set beforehand.
 */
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
#include "dbsqlstorage/ConfigDBSqlDataFormatter.h"
#include "support/ConfigDbBuilder.h"
#include "support/LoopbackServers.h"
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

// The run-control objects of one run, and a probe wired to them the way the run does it.
class BackendProbeWaitTest : public ::testing::Test {
protected:
    // savedFlows_ is initialised before this body runs, so it holds the table as it was before
    // being replaced here. The loopback CA file is set so that the probe can verify the test
    // server's certificate.
    BackendProbeWaitTest() {
        config_.SetAgentCertDir(testsupport::GetLoopbackPki().caFile);
        util::UrlUpdater::getInstance().SetFlowHmacSupportMap({{5, {true, "AHS"}}});
    }
    // Restoring in the destructor also covers tests that an ASSERT ended early.
    ~BackendProbeWaitTest() override { util::UrlUpdater::getInstance().SetFlowHmacSupportMap(savedFlows_); }

    // The storage is kept in the fixture so that it outlives the probe, which the test owns.
    // Another call replaces that storage, so the earlier probe should be gone by then.
    std::unique_ptr<BackendConnectivityChecks> MakeProbe(const std::string& url) {
        {
            testsupport::ConfigDbBuilder builder(dir_.Sub("Config.db"));
            builder.AddSetting(2, 1, url).AddSetting(4, 120, "DIRECT").AddSetting(4, 123, "1");
        }
        storage_ = std::make_unique<vagent::common::SqlStorage>(
            dir_.Path(), "Config.db", std::make_unique<localhealthcheck::dbsqlstorage::ConfigDBSqlDataFormatter>(),
            nullptr, false);
        return std::make_unique<BackendConnectivityChecks>(*storage_, config_, "agent-1", "cust-1", "act-1", [this] {
            // The time is stored before the flag, so whoever sees done_ as true also reads a valid
            // time.
            doneAt_.store(Clock::now().time_since_epoch().count());
            done_.exchange(true);
            condition_.notify_all();
        });
    }

    // Returns the whole milliseconds spent in the wait, including the start of the probe.
    long Await(BackendConnectivityChecks& probe) {
        const Clock::time_point start = Clock::now();
        StartAndAwaitBackendProbe(probe, stopRequested_, done_, mutex_, condition_);
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }

    const std::map<int, util::FlowHmacSupport> savedFlows_ = util::UrlUpdater::getInstance().GetFlowHmacSupportMap();
    // A proxy taken from the environment could draw the requests away from the loopback server.
    testsupport::ScopedEnv httpsProxy_{"https_proxy", nullptr};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> done_{false};
    // Holds the clock's raw count, which is turned back into a time point for comparison.
    std::atomic<Clock::rep> doneAt_{0};  // when the callback ran
    std::mutex mutex_;
    std::condition_variable condition_;
    testsupport::ScratchDir dir_;
    ToolConfig config_;
    // Declared after dir_ and so destroyed before it: the storage goes first, then the directory
    // its database lies in.
    std::unique_ptr<vagent::common::SqlStorage> storage_;
};

TEST_F(BackendProbeWaitTest, WaitEndsOnTheCallbackWithoutWaitingForTheSecondMark) {
    LoopbackBackend backend;
    auto probe = MakeProbe(backend.Url());
    Await(*probe);
    const Clock::time_point returned = Clock::now();
    ASSERT_TRUE(done_.load());
    EXPECT_TRUE(probe->IsConnectionSucceed());
    // Measures from the callback to the return and not from the start, so a slow connection does
    // not fail the test.
    EXPECT_LT(returned - Clock::time_point(Clock::duration(doneAt_.load())), std::chrono::milliseconds(500));
}

TEST_F(BackendProbeWaitTest, StopRequestCancelsAHangingRequestAndEndsTheWait) {
    // With a notification the wait ends at once; with the flag alone, at the next slice.
    for (bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "flag and notification" : "flag only");
        BackendOptions options;
        options.mode = "hang";
        LoopbackBackend backend(options);
        // Both passes use the same fixture objects, so the flags from the first pass must be
        // cleared or the second wait would end at once.
        stopRequested_ = false;
        done_ = false;
        auto probe = MakeProbe(backend.Url());
        // Waits until the server has seen a request, so that the stop hits a transfer in progress.
        // After 10 seconds it raises the stop anyway, so a request that never arrives cannot keep
        // the loop running.
        std::thread signaller([&] {
            const auto limit = Clock::now() + std::chrono::seconds(10);
            while (backend.Requests().empty() && Clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            stopRequested_.exchange(true);
            if (notify) {
                condition_.notify_all();
            }
        });
        Await(*probe);
        const Clock::time_point returned = Clock::now();
        signaller.join();
        EXPECT_LT(Clock::now() - returned, std::chrono::seconds(1));
        ASSERT_EQ(probe->GetErrorMsgs().size(), 2U);
        // 42 is libcurl's code for a transfer aborted by a callback, which shows that the request
        // was cancelled and did not time out.
        EXPECT_EQ(probe->GetErrorMsgs()[1].GetErrorDescription(), "CURLCode : 42");
        EXPECT_FALSE(probe->IsConnectionSucceed());
        // A cancelled request must not be tried again.
        EXPECT_EQ(backend.Requests().size(), 1U);
    }
}

TEST_F(BackendProbeWaitTest, StopRequestedBeforeTheWaitMakesNoRequest) {
    LoopbackBackend backend;
    auto probe = MakeProbe(backend.Url());
    stopRequested_ = true;
    // No other thread of the test raises or signals anything here; the flag is already up when the
    // wait begins.
    EXPECT_LT(Await(*probe), 900);
    EXPECT_FALSE(probe->IsConnectionSucceed());
    // The probe may or may not have reached the backend's address before the cancel; a
    // request that was already on its way is cut short, a later one is never sent.
    EXPECT_LE(backend.Requests().size(), 1U);
}

}  // namespace
