#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "util/AppStop.h"
#include "util/ExecuteCommand.h"
#include "vagent/common/SignalHelper.h"

using vagent::common::SignalHelper;

namespace {

std::atomic<int> lastSignal{0};
std::atomic<int> signalCount{0};

void RecordSignal(int signum) {
    lastSignal.store(signum);
    signalCount.fetch_add(1);
}

// Puts a signal's previous action back when the test ends.
class SavedAction {
public:
    explicit SavedAction(int signum) : signum_(signum) { ::sigaction(signum_, nullptr, &previous_); }
    ~SavedAction() { ::sigaction(signum_, &previous_, nullptr); }

private:
    int signum_;
    struct sigaction previous_ = {};
};

}  // namespace

TEST(SignalHelper, HandlerReplacesTheDefaultActionAndGetsTheNumber) {
    SavedAction savedTerm(SIGTERM);
    SavedAction savedQuit(SIGQUIT);
    ASSERT_TRUE(SignalHelper::GetInstance().AddSignalHandler(SIGTERM, RecordSignal));
    ASSERT_TRUE(SignalHelper::GetInstance().AddSignalHandler(SIGQUIT, RecordSignal));
    signalCount = 0;
    ::raise(SIGTERM);  // would end the test program with the default action
    EXPECT_EQ(lastSignal.load(), SIGTERM);
    ::raise(SIGQUIT);
    EXPECT_EQ(lastSignal.load(), SIGQUIT);
    EXPECT_EQ(signalCount.load(), 2);
}

TEST(SignalHelper, RefusesWhatCannotBeHandled) {
    const struct {
        const char* what;
        int signum;
        SignalHelper::Handler handler;
    } cases[] = {
        {"SIGKILL", SIGKILL, RecordSignal},     {"SIGSTOP", SIGSTOP, RecordSignal}, {"signal 0", 0, RecordSignal},
        {"out of range", 100000, RecordSignal}, {"no handler", SIGUSR1, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(SignalHelper::GetInstance().AddSignalHandler(c.signum, c.handler)) << c.what;
    }
}

TEST(SignalHelper, HandledSigchldLeavesCommandsReapable) {
    SavedAction savedChild(SIGCHLD);
    ASSERT_TRUE(SignalHelper::GetInstance().AddSignalHandler(SIGCHLD, RecordSignal));
    signalCount = 0;
    for (int status : {0, 7}) {
        util::CommandResult result;
        EXPECT_TRUE(util::ExecuteCommand(util::CommandDetails("echo ran; exit " + std::to_string(status)), result));
        EXPECT_EQ(result.output, "ran\n");
        EXPECT_EQ(result.exitCode, status);
    }
    EXPECT_GE(signalCount.load(), 2);
    EXPECT_EQ(lastSignal.load(), SIGCHLD);
}

TEST(AppStop, FlagIsSetAndCleared) {
    util::SetAppStopRequested(true);
    EXPECT_TRUE(util::IsAppStopRequested());
    util::SetAppStopRequested(false);
    EXPECT_FALSE(util::IsAppStopRequested());
}
