/*
 * Checks the process table against the real system, using processes whose facts are known: the
 * test program itself, copies of sleep started under chosen names, and a child that has already
 * ended. Lookups return false for a process that is not found and must then leave their output
 * arguments alone.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "platform/ProcessTable.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"

using testsupport::ChildProcess;
using testsupport::ScratchDir;

namespace {

const platform::ProcessTable& Table() {
    return platform::ProcessTable::System();
}

TEST(LinuxProcessTable, ListsProcessesIncludingThisOne) {
    // The count only sizes the buffer. Processes come and go between the two calls, so the number
    // listed may differ from it, but must not exceed the room given.
    const std::size_t room = Table().CountPids();
    ASSERT_GT(room, 0u);
    std::vector<platform::ProcessId> pids(room);
    const std::size_t listed = Table().ListPids(pids);
    ASSERT_GT(listed, 0u);
    ASSERT_LE(listed, room);
    pids.resize(listed);
    EXPECT_NE(pids.end(), std::find(pids.begin(), pids.end(), ::getpid()));

    // With room for one entry the return value is the number stored, not the number of processes.
    // The -7 is no process id, so a positive value proves the slot was filled.
    std::vector<platform::ProcessId> tooSmall(1, -7);
    EXPECT_EQ(1u, Table().ListPids(tooSmall));
    EXPECT_GT(tooSmall[0], 0);
}

TEST(LinuxProcessTable, NamesAndPathsOfThisProcess) {
    std::string name;
    ASSERT_TRUE(Table().GetName(::getpid(), name));
    // This is the name of the test executable; renaming it breaks the test.
    EXPECT_EQ("unit_tests", name);
    std::string path;
    ASSERT_TRUE(Table().GetExecutablePath(::getpid(), path));
    // Given a null buffer, realpath allocates the result, which has to be freed.
    char* real = ::realpath("/proc/self/exe", nullptr);
    ASSERT_NE(nullptr, real);
    EXPECT_EQ(std::string(real), path);
    std::free(real);
}

TEST(LinuxProcessTable, FullNamesLongerThanTheKernelKeeps) {
    ScratchDir dir;
    // Linux keeps only 15 characters of a process name. Both long names would be cut to
    // "vexlor-cloud-ag" and could not be told apart, so the full name has to come from elsewhere.
    const char* names[] = {"vexlor-cloud-agent", "vexlor-cloud-agent-helper", "short"};
    for (const char* fileName : names) {
        const std::string executable = dir / (std::string("bin/") + fileName);
        testsupport::CopySleepTo(executable);
        // Lives until the end of the loop body; the lookups need the process running.
        const ChildProcess sleeper(executable, {"30"});
        std::string name;
        std::string path;
        EXPECT_TRUE(Table().GetName(sleeper.Pid(), name)) << fileName;
        EXPECT_EQ(fileName, name);
        EXPECT_TRUE(Table().GetExecutablePath(sleeper.Pid(), path)) << fileName;
        EXPECT_EQ(executable, path);
    }
}

TEST(LinuxProcessTable, TaskInfoOfThisProcessGrowsWithWork) {
    platform::TaskInfo before;
    ASSERT_TRUE(Table().GetTaskInfo(::getpid(), before));
    EXPECT_GT(before.residentSize, 0u);
    EXPECT_GE(before.virtualSize, before.residentSize);

    // Spend at least 200 ms of this process's own CPU time, however busy the machine is.
    const std::clock_t startCpu = std::clock();
    const auto startWall = std::chrono::steady_clock::now();
    // Being volatile, it keeps the compiler from removing the loop.
    volatile unsigned long sink = 0;
    // The limit on elapsed time ends the loop on a machine that hardly gives this process any CPU.
    while (std::clock() - startCpu < CLOCKS_PER_SEC / 5 &&
           std::chrono::steady_clock::now() - startWall < std::chrono::seconds(30)) {
        for (int i = 0; i < 100000; ++i) {
            sink = sink + static_cast<unsigned long>(i);
        }
    }
    platform::TaskInfo after;
    ASSERT_TRUE(Table().GetTaskInfo(::getpid(), after));
    // User and system time are added up, since how the work splits between them is not
    // predictable.
    const std::uint64_t used =
        (after.totalUserTime + after.totalSystemTime) - (before.totalUserTime + before.totalSystemTime);
    // The bounds fit nanoseconds: 200 ms are 200000000, between 50 ms and 60 s. Microseconds
    // (200000) or clock ticks would fall below the lower bound.
    EXPECT_GE(used, 50000000u);
    EXPECT_LE(used, 60000000000u);
}

TEST(LinuxProcessTable, GoneOrImpossibleProcessesAreNotFound) {
    // The child must be waited for: until then it stays in the process table as a zombie, and its
    // id could still be found.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // 0 and -1 are no single process, though calls such as kill and waitpid give them a special
    // meaning.
    for (platform::ProcessId pid : {static_cast<platform::ProcessId>(child), 0, -1}) {
        // Filled with known values, so that a lookup that writes its output before failing is
        // noticed.
        std::string name = "unchanged";
        std::string path = "unchanged";
        platform::TaskInfo info{1, 2, 3, 4};
        EXPECT_FALSE(Table().GetName(pid, name)) << pid;
        EXPECT_FALSE(Table().GetExecutablePath(pid, path)) << pid;
        EXPECT_FALSE(Table().GetTaskInfo(pid, info)) << pid;
        EXPECT_EQ("unchanged", name);
        EXPECT_EQ("unchanged", path);
        EXPECT_EQ(1u, info.virtualSize);
    }
}

}  // namespace
