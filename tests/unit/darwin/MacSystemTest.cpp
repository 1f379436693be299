// What only a Mac can answer: libproc on this very process, the Security framework on the
// system's own binaries, and command spawning with the descriptors it hands on.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodeSigning.h"
#include "platform/ProcessTable.h"
#include "support/ScratchDir.h"
#include "util/CommandDetails.h"
#include "util/CommandResult.h"
#include "util/ExecuteCommand.h"
#include "util/SystemCalls.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace codesign = platform::codesign;

// ---- process table ----------------------------------------------------------------------

TEST(MacProcessTable, ListsThisProcessUnderItsNameAndExecutable) {
    const platform::ProcessTable& table = platform::ProcessTable::System();
    const platform::ProcessId self = ::getpid();
    std::vector<platform::ProcessId> pids(table.CountPids());
    ASSERT_FALSE(pids.empty());
    pids.resize(table.ListPids(pids));
    EXPECT_NE(pids.end(), std::find(pids.begin(), pids.end(), self));

    std::string name;
    ASSERT_TRUE(table.GetName(self, name));
    EXPECT_EQ("unit_tests", name);
    std::string path;
    ASSERT_TRUE(table.GetExecutablePath(self, path));
    std::string ownPath;
    ASSERT_TRUE(util::OwnExecutablePath(ownPath));
    EXPECT_EQ(ownPath, path);
}

// Task times come in timer ticks (41.67 ns each on Apple silicon); read as nanoseconds they
// would be 24 times too small, converted twice far too large.
TEST(MacProcessTable, CpuTimeOfABusyLoopIsInNanoseconds) {
    const platform::ProcessTable& table = platform::ProcessTable::System();
    platform::TaskInfo before;
    ASSERT_TRUE(table.GetTaskInfo(::getpid(), before));
    // Busy until this process has used 200 ms of CPU by the C library's own account, which a
    // loaded machine may take longer than 200 ms to give.
    const std::clock_t start = std::clock();
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(30);
    volatile unsigned long sink = 0;
    while (std::clock() - start < CLOCKS_PER_SEC / 5 && Clock::now() < giveUp) {
        for (int i = 0; i < 10000; ++i) {
            sink = sink + static_cast<unsigned long>(i);
        }
    }
    platform::TaskInfo after;
    ASSERT_TRUE(table.GetTaskInfo(::getpid(), after));
    const double userSeconds = static_cast<double>(after.totalUserTime - before.totalUserTime) / 1e9;
    EXPECT_GE(userSeconds, 0.1);
    EXPECT_LE(userSeconds, 10.0);
    EXPECT_GT(after.residentSize, 0U);
    EXPECT_GE(after.virtualSize, after.residentSize);
}

TEST(MacProcessTable, AProcessThatIsGoneHasNoTaskInfo) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    platform::TaskInfo info;
    errno = 0;
    EXPECT_FALSE(platform::ProcessTable::System().GetTaskInfo(child, info));
    EXPECT_NE(0, errno);
}

// ---- code signing -----------------------------------------------------------------------

class MacCodeSigningTest : public ::testing::Test {
protected:
    platform::CodeSigningStatus Check(const std::string& path, const std::string& requirementText) {
        const platform::CodeSigning& signing = platform::CodeSigning::System();
        std::unique_ptr<platform::StaticCode> code;
        std::unique_ptr<platform::CodeRequirement> requirement;
        platform::CodeSigningStatus status = signing.CreateStaticCode(path, code);
        if (status == codesign::SUCCESS) {
            status = signing.CreateRequirement(requirementText, requirement);
        }
        if (status == codesign::SUCCESS) {
            status = signing.CheckValidity(*code, codesign::STRICT_VALIDATE, *requirement);
        }
        return status;
    }

    static std::string ErrorText(platform::CodeSigningStatus status) {
        std::string text;
        EXPECT_TRUE(platform::CodeSigning::System().CopyErrorMessage(status, text)) << status;
        return text;
    }
};

TEST_F(MacCodeSigningTest, ASystemBinaryMeetsAnchorApple) {
    EXPECT_EQ(codesign::SUCCESS, Check("/bin/ls", "anchor apple"));
}

TEST_F(MacCodeSigningTest, ASystemBinaryFailsATeamRequirement) {
    const platform::CodeSigningStatus status =
        Check("/bin/ls", "anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\"");
    EXPECT_EQ(codesign::REQUIREMENT_FAILED, status);
    EXPECT_FALSE(ErrorText(status).empty());
}

TEST_F(MacCodeSigningTest, ACopyWithoutItsSignatureIsUnsigned) {
    testsupport::ScratchDir dir;
    const std::string copy = dir / "ls";
    util::CommandResult result;
    const std::string commandLine =
        "cp /bin/ls " + util::ShellQuote(copy) + " && codesign --remove-signature " + util::ShellQuote(copy);
    ASSERT_TRUE(util::ExecuteCommand(util::CommandDetails(commandLine), result)) << result.error;
    ASSERT_EQ(0, result.exitCode) << result.error;
    const platform::CodeSigningStatus status = Check(copy, "anchor apple");
    EXPECT_EQ(codesign::UNSIGNED, status);
    EXPECT_FALSE(ErrorText(status).empty());
}

// ---- command spawning -------------------------------------------------------------------

TEST(MacExecuteCommand, ReportsTheExitStatusAndTheOutput) {
    util::CommandResult result;
    EXPECT_TRUE(util::ExecuteCommand(util::CommandDetails("echo out; echo err >&2; exit 3"), result));
    EXPECT_EQ(3, result.exitCode);
    EXPECT_EQ("out\n", result.output);
    EXPECT_EQ("err\n", result.error);
    EXPECT_FALSE(result.timedOut);
}

// The shell's background child is in its group and dies with it, although it holds no pipe.
TEST(MacExecuteCommand, TheTimeLimitEndsTheWholeGroup) {
    testsupport::ScratchDir dir;
    const std::string pidFile = dir / "background.pid";
    util::CommandResult result;
    const std::string commandLine = "sleep 60 >/dev/null 2>&1 & echo $! > " + util::ShellQuote(pidFile) + "; sleep 60";
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(util::ExecuteCommand(util::CommandDetails(commandLine, std::chrono::milliseconds(500)), result));
    EXPECT_TRUE(result.timedOut);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    const int fd = ::open(pidFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char text[32] = {};
    ASSERT_GT(::read(fd, text, sizeof text - 1), 0);
    ::close(fd);
    const pid_t background = static_cast<pid_t>(std::atol(text));
    ASSERT_GT(background, 0);
    // The killed process is reaped by launchd, not by us: wait until it is gone.
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(20);
    while (::kill(background, 0) == 0 && Clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(-1, ::kill(background, 0));
    EXPECT_EQ(ESRCH, errno);
}

// A descriptor this process opened without close-on-exec, and the ends of the command's own
// pipes, reach the command only as its standard output and error.
TEST(MacExecuteCommand, TheCommandInheritsOnlyItsStandardStreams) {
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    util::CommandResult result;
    const std::string commandLine =
        "n=3; while [ $n -lt 64 ]; do if (: <&$n) 2>/dev/null; then echo $n; fi; n=$((n + 1)); done";
    EXPECT_TRUE(util::ExecuteCommand(util::CommandDetails(commandLine), result)) << result.error;
    ::close(leaky);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("", result.output) << "descriptor " << leaky << " was opened here";
}

}  // namespace
