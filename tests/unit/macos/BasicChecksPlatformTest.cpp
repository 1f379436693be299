// The basic checks that look at the agent process, its certificate and its code signatures.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "dbsqlstorage/ConfigDb.h"
#include "healthcommon/ToolConfig.h"
#include "macos/BasicChecks.h"
#include "platform/standins/CmsCodeSigning.h"
#include "support/ChildProcess.h"
#include "support/ConfigDbBuilder.h"
#include "support/FakeProcessTable.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/ScratchDir.h"
#include "support/StubCommands.h"
#include "support/TestPki.h"
#include "vagent/common/SqlStorage.h"

namespace hc = localhealthcheck::healthcommon;
using localhealthcheck::corehealth::BasicChecks;
using localhealthcheck::dbsqlstorage::OpenConfigDb;
using testsupport::FakeProcess;
using testsupport::FakeProcessTable;
using testsupport::LogCapture;
using testsupport::ScratchDir;
using testsupport::StubCommands;

using testsupport::ReadAll;

namespace {

// The command as the checks log it and quote it in their errors. The quotes belong to this text
// only; pgrep receives the bare name.
const char* const PGREP_COMMAND = "pgrep -x \"vexlor-cloud-agent\"";
constexpr int PRIO_INFORMATION = 6;

// Times are in nanoseconds and sizes in bytes. Task(1500000000, 500000000) is expected to come out
// as 2000 ms of CPU time, and a virtual size of 1073741824 as 1024 MB.
platform::TaskInfo Task(std::uint64_t user, std::uint64_t system, std::uint64_t vsize = 0, std::uint64_t rss = 0) {
    platform::TaskInfo info;
    info.totalUserTime = user;
    info.totalSystemTime = system;
    info.virtualSize = vsize;
    info.residentSize = rss;
    return info;
}

struct ExpectedError {
    hc::HealthErrorCode code;
    hc::HealthSeverity severity;
    std::string description;
    std::string diagnostic;
};

// Compares the errors in order, so a test also fixes the sequence in which they are recorded. The
// label names the case in a failure message, since the tests call this in loops.
void ExpectErrors(const std::vector<ExpectedError>& expected, const std::vector<hc::ErrorContext>& actual,
                  const std::string& label) {
    // Must stay an ASSERT, because the loop indexes both vectors by the expected size. It leaves
    // only this function; the calling test carries on with its next case.
    ASSERT_EQ(expected.size(), actual.size()) << label;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].code, actual[i].GetErrorCode()) << label;
        EXPECT_EQ(expected[i].severity, actual[i].GetSeverity()) << label;
        EXPECT_EQ(expected[i].description, actual[i].GetErrorDescription()) << label;
        EXPECT_EQ(expected[i].diagnostic, actual[i].GetDiagnosticChecks()) << label;
    }
}

// An empty configuration database, a tool configuration pointing into a scratch folder,
// code signing trusting a test root, and basic checks over a chosen process table.
class BasicChecksPlatformTest : public ::testing::Test {
protected:
    // The initializers depend on the order in which the members are declared: the anchors file is
    // written into dir_ and holds ca_, so both must exist before signing_ is built.
    BasicChecksPlatformTest()
        : ca_(testpki::MakeRootCa("Test Code Signing Root")),
          signing_(dir_.WriteFile("etc/anchors.pem", testpki::ToPem(ca_))) {
        // The database is built and closed before OpenConfigDb opens it, by its folder and not by
        // its file name.
        testsupport::ConfigDbBuilder(dir_ / "Config.db").Close();
        storage_ = OpenConfigDb(dir_.Path());
        SetCertificatePath(dir_ / "cert/custom-ca.crt");
    }

    // Only the certificate path changes between tests. The application folder set here is the one
    // that makes dir_/VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent the agent's
    // executable, so the tests must build their process paths from the same folder.
    void SetCertificatePath(const std::string& path) {
        config_.SetConfigData(dir_ / "Logs", dir_ / "VexlorCloudAgent.app", dir_ / "Logs/localhealthcheck",
                              dir_ / "Logs/localhealthcheck/Config.db", dir_ / "r.json", dir_ / "r.txt",
                              dir_ / "Config.db", dir_ / "agent.conf", path, dir_ / "vagent.config");
    }

    // Builds new checks for each call, so that no error or result carries over from the case
    // before. The previous object is destroyed, which makes a reference from an earlier call
    // invalid. The table must live as long as the returned checks are in use.
    BasicChecks& Checks(const platform::ProcessTable& table) {
        checks_ = std::make_unique<BasicChecks>(*storage_, config_, table, signing_);
        return *checks_;
    }

    // The order matters in both directions. dir_ and ca_ come before signing_, which is built from
    // them, and checks_ comes after the storage, configuration and signing it was given, so it is
    // destroyed before them.
    ScratchDir dir_;
    testpki::Identity ca_;
    platform::CmsCodeSigning signing_;
    std::unique_ptr<vagent::common::SqlStorage> storage_;
    hc::ToolConfig config_;
    std::unique_ptr<BasicChecks> checks_;
    // For the certificate and signature checks, which are given no process to look at.
    const FakeProcessTable noProcesses_;
};

// ---- service ---------------------------------------------------------------------

TEST_F(BasicChecksPlatformTest, ServiceCountsOnlyListedProcessesThatExecuteTheAgent) {
    const std::string agent = dir_ / "VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent";
    const std::string command = "pgrep -f " + agent;
    StubCommands stubs;
    const std::string answer = dir_.MakeDir("pgrep-f");
    // The stub writes each argument on a line of its own and then prints the prepared answer. One
    // stub serves all cases, because only the file "out" is rewritten between them; "args" holds
    // the latest call.
    stubs.Add("pgrep", "printf '%s\\n' \"$@\" > '" + answer + "/args'\ncat '" + answer + "/out'");
    FakeProcessTable table;
    // pgrep -f matches whole command lines, so it also lists a script or a shell that merely
    // mentions the agent's path. 100 and 300 play those two; 400 has the agent's name but no
    // readable path, which is not enough to count.
    table.processes = {{100, "bash", "/bin/bash", true, {}},
                       {200, "vexlor-cloud-agent", agent, true, {}},
                       {300, "sh", "/bin/sh", true, {}},
                       {400, "vexlor-cloud-agent", "", true, {}}};
    struct Case {
        const char* name;
        std::string listed;
        bool running;
    };
    const Case cases[] = {
        {"the agent", "200\n", true},
        {"the agent after its script", "100\n200\n", true},
        {"only its script and the searching shell", "100\n300\n", false},
        {"executable unknown", "400\n", false},
        {"gone", "999\n", false},
        {"junk", "two hundred\n", false},
    };
    for (const Case& c : cases) {
        dir_.WriteFile("pgrep-f/out", c.listed);
        BasicChecks& checks = Checks(table);
        EXPECT_EQ(checks.CheckService(), c.running) << c.name;
        EXPECT_EQ(checks.GetAgentActiveData().IsRunning(), c.running ? "Running" : "Not Running") << c.name;
        // The stub ends with a successful cat in each case, so the error does not come from
        // pgrep's exit code. It is recorded because none of the listed pids executes the agent.
        ExpectErrors(c.running ? std::vector<ExpectedError>{}
                               : std::vector<ExpectedError>{{hc::AGENT_COMMAND_FAILED, hc::MEDIUM,
                                                             "Executing command: " + command, ""}},
                     checks.GetErrorMsg(), c.name);
    }
    // Two lines show that the path reached pgrep as one argument after -f.
    EXPECT_EQ("-f\n" + agent + "\n", ReadAll(answer + "/args"));
}

TEST_F(BasicChecksPlatformTest, ServiceMatchesTheAgentReachedThroughALinkedInstallPath) {
    const std::string realApp = dir_.MakeDir("real/VexlorCloudAgent.app/Contents/MacOS");
    dir_.WriteFile("real/VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent", "agent");
    ASSERT_EQ(0, ::symlink((dir_ / "real/VexlorCloudAgent.app").c_str(), (dir_ / "VexlorCloudAgent.app").c_str()));
    StubCommands stubs;
    stubs.Add("pgrep", "echo 200");
    FakeProcessTable table;
    // The process table reports the real path while the configuration holds the linked one. They
    // agree only after the install path is resolved, so comparing the two strings directly would
    // report the agent as not running.
    table.processes = {{200, "vexlor-cloud-agent", realApp + "/vexlor-cloud-agent", true, {}}};
    EXPECT_TRUE(Checks(table).CheckService());
}

// ---- CPU usage -------------------------------------------------------------------

TEST_F(BasicChecksPlatformTest, CpuUsageReadsThePidThatPgrepPrints) {
    StubCommands stubs;
    const std::string answer = dir_.MakeDir("pgrep");
    // Output, error text and exit code come from three files that each case rewrites, so a case
    // can combine them freely, for example an empty output with an error text and exit code 2.
    stubs.Add("pgrep", "printf '%s\\n' \"$@\" > '" + answer +
                           "/args'\n"
                           "cat '" +
                           answer +
                           "/out'\n"
                           "cat '" +
                           answer +
                           "/err' >&2\n"
                           "exit $(cat '" +
                           answer + "/rc')");
    FakeProcessTable table;
    const std::string agentPath = dir_ / "VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent";
    // 1234 and 5678 carry the agent's name but execute something else, so they count only by their
    // place in the list. 9012 executes the agent. 2222 does too, but its task info is refused with
    // EPERM.
    table.processes = {{1234, "vexlor-cloud-agent", "/x", true, Task(1500000000, 500000000)},
                       {5678, "vexlor-cloud-agent", "/x", true, Task(1, 1)},
                       {9012, "vexlor-cloud-agent", agentPath, true, Task(3000000000, 0)},
                       {2222, "vexlor-cloud-agent", agentPath, false, {}, EPERM}};
    // Ends in a line feed on purpose. The recorded diagnostic must keep it, while the expected log
    // line is made by cutting that last character and adding a backslash and an n.
    const std::string tooLong =
        "pgrep: pattern that searches for process name longer than 15 characters will result in zero matches\n";
    struct Case {
        const char* name;
        std::string out;
        std::string err;
        int exitCode;
        double cpuUsage;
        std::string logLine;
        std::vector<ExpectedError> errors;
    };
    // A usage of -1 means that nothing could be read. The pid text is taken as pgrep printed it: a
    // leading blank is accepted and shows up as a double blank in the log, while a trailing blank
    // is refused. 2147483648 is one more than a signed 32-bit pid can hold. 4321 appears twice
    // because such a failure logs two lines, the failed pid and the reason, and a case checks one
    // line.
    const Case cases[] = {
        {"one pid", "1234\n", "", 0, 2000.0, "CPU usage for PID 1234: 2000 ms", {}},
        {"several pids, none the agent's: the first counts",
         "1234\n5678\n",
         "",
         0,
         2000.0,
         "CPU usage for PID 1234: 2000 ms",
         {}},
        {"several pids: the agent's counts", "1234\n9012\n", "", 0, 3000.0, "CPU usage for PID 9012: 3000 ms", {}},
        {"leading blank", " 1234\n", "", 0, 2000.0, "CPU usage for PID  1234: 2000 ms", {}},
        {"not a number", "12a\n", "", 0, -1.0, "Failed to get CPU usage for PID:12a", {}},
        {"trailing blank", "1234 \n", "", 0, -1.0, "Failed to get CPU usage for PID:1234 ", {}},
        {"above the pid range", "2147483648\n", "", 0, -1.0, "Failed to get CPU usage for PID:2147483648", {}},
        {"negative", "-1\n", "", 0, -1.0, "Failed to get CPU usage for PID:-1", {}},
        {"no such process", "4321\n", "", 0, -1.0, "Failed to get CPU usage for PID:4321", {}},
        {"no such process: why", "4321\n", "", 0, -1.0, "proc_pidinfo failed for PID 4321: No such process", {}},
        {"another user's process",
         "2222\n",
         "",
         0,
         -1.0,
         "proc_pidinfo failed for PID 2222: Operation not permitted (the agent runs as another user: run as root)",
         {}},
        {"nothing found",
         "",
         tooLong,
         1,
         -1.0,
         // The log shows the line end as the console would.
         std::string("Executing command: ") + PGREP_COMMAND + " Error:" + tooLong.substr(0, tooLong.size() - 1) + "\\n",
         {{hc::CPU_USAGE_COMMAND_FAILED, hc::MEDIUM,
           std::string("Getting CPU Usage Executing command: ") + PGREP_COMMAND, tooLong}}},
        {"output and error both kept",
         "",
         "oops",
         2,
         -1.0,
         "",
         {{hc::CPU_USAGE_COMMAND_FAILED, hc::MEDIUM,
           std::string("Getting CPU Usage Executing command: ") + PGREP_COMMAND, "oops"}}},
    };
    for (const Case& c : cases) {
        dir_.WriteFile("pgrep/out", c.out);
        dir_.WriteFile("pgrep/err", c.err);
        dir_.WriteFile("pgrep/rc", std::to_string(c.exitCode));
        LogCapture log;
        BasicChecks& checks = Checks(table);
        // The call succeeds even when no usage was found. A pid that cannot be read shows only in
        // the -1 and the log, while a failing pgrep also adds an error; false is kept for an
        // exception, as a later test shows.
        EXPECT_TRUE(checks.CpuUsageInMM()) << c.name;
        EXPECT_EQ(c.cpuUsage, checks.GetGeneralChecksData().GetCpuUsage()) << c.name;
        ExpectErrors(c.errors, checks.GetErrorMsg(), c.name);
        // An empty logLine means that the case makes no claim about the log, not that nothing was
        // logged.
        if (!c.logLine.empty()) {
            EXPECT_TRUE(log.Contains(c.logLine)) << c.name;
        }
        EXPECT_TRUE(log.Contains(std::string("ExecuteCommand: ") + PGREP_COMMAND)) << c.name;
    }
    // The name reached pgrep as one argument, without the quotes.
    EXPECT_EQ("-x\nvexlor-cloud-agent\n", ReadAll(answer + "/args"));
}

TEST_F(BasicChecksPlatformTest, CpuUsageOfARealProcessIsItsCpuTimeInMilliseconds) {
    StubCommands stubs;
    // The test measures itself. Its own executable is not the agent's, so its pid is used as the
    // first one listed.
    stubs.Add("pgrep", "echo " + std::to_string(::getpid()));
    // A test process that ctest has just started may not have used one clock tick yet.
    platform::TaskInfo before;
    // Ends the loop below even if the reported time stays at zero; the test then fails on its
    // expectations instead of hanging.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // volatile keeps the compiler from removing the loop, which would leave little CPU time to
    // measure.
    volatile unsigned long sink = 0;
    do {
        ASSERT_TRUE(platform::ProcessTable::System().GetTaskInfo(::getpid(), before));
        for (int i = 0; i < 100000; ++i) {
            sink = sink + static_cast<unsigned long>(i);
        }
    } while (before.totalUserTime + before.totalSystemTime == 0 && std::chrono::steady_clock::now() < limit);
    BasicChecks& checks = Checks(platform::ProcessTable::System());
    EXPECT_TRUE(checks.CpuUsageInMM());
    platform::TaskInfo after;
    ASSERT_TRUE(platform::ProcessTable::System().GetTaskInfo(::getpid(), after));
    const double cpuUsage = checks.GetGeneralChecksData().GetCpuUsage();
    // The CPU time of a process only grows, so the checked value must lie between a reading taken
    // before it and one taken after it. No fixed number could be expected here. Dividing by 1e6
    // turns nanoseconds into milliseconds.
    EXPECT_GE(cpuUsage, static_cast<double>(before.totalUserTime + before.totalSystemTime) / 1e6);
    EXPECT_LE(cpuUsage, static_cast<double>(after.totalUserTime + after.totalSystemTime) / 1e6);
    EXPECT_GT(cpuUsage, 0.0);
    EXPECT_TRUE(checks.GetErrorMsg().empty());
}

TEST_F(BasicChecksPlatformTest, CpuUsageExceptionIsRecorded) {
    StubCommands stubs;
    stubs.Add("pgrep", "echo 1234");
    // The table lists no processes, so 1234 has no known path and is used as the first pid
    // printed. The exception then comes from the task info query itself and has to be caught
    // inside CpuUsageInMM.
    class ThrowingTable : public FakeProcessTable {
        bool GetTaskInfo(platform::ProcessId, platform::TaskInfo&) const override {
            throw std::runtime_error("task info unavailable");
        }
    } table;
    LogCapture log;
    BasicChecks& checks = Checks(table);
    EXPECT_FALSE(checks.CpuUsageInMM());
    EXPECT_EQ(-1.0, checks.GetGeneralChecksData().GetCpuUsage());
    // The description names the method and the diagnostic carries the exception's own text. The
    // severity is HIGH, while a failing pgrep is recorded as MEDIUM.
    ExpectErrors({{hc::DATA_RETRIEVAL_FAILED, hc::HIGH, "Exception in CpuUsageInMM", "task info unavailable"}},
                 checks.GetErrorMsg(), "exception");
    EXPECT_TRUE(log.Contains("Exception in CpuUsageInMM: task info unavailable"));
}

// ---- memory ----------------------------------------------------------------------

TEST_F(BasicChecksPlatformTest, RamUsageFindsTheAgentByItsFullName) {
    // Found by its name alone, since /a is not the configured executable. In megabytes of 1048576
    // bytes its sizes are 1024 and 100, the figures expected wherever this entry is chosen.
    const FakeProcess agent{300, "vexlor-cloud-agent", "/a", true, Task(0, 0, 1073741824, 104857600)};
    const std::string agentPath = dir_ / "VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent";
    struct Case {
        const char* name;
        std::vector<FakeProcess> processes;
        bool countFails;
        bool listFails;
        bool ok;
        std::int64_t vsz;
        std::int64_t rss;
        std::vector<ExpectedError> errors;
        std::string logLine{};  // the one line logged; empty: none
    };
    const std::vector<ExpectedError> notFound = {{hc::DATA_RETRIEVAL_FAILED, hc::MEDIUM,
                                                  "Vexlor Cloud Agent process not found",
                                                  "Process vexlor-cloud-agent is not running"}};
    // The name must match whole and in the same case: a longer name, one cut to 15 characters and
    // one with capitals are all refused. Among several matches the executable path decides before
    // the order: 302 is listed second but wins, giving 5242880 / 1048576 = 5 and 3145728 / 1048576
    // = 3. The size query and the listing fail with the same description, so only the diagnostic
    // tells them apart.
    const Case cases[] = {
        {"agent among others",
         {{1, "launchd", "/sbin/launchd", true, {}}, {2, "", "", false, {}}, agent},
         false,
         false,
         true,
         1024,
         100,
         {}},
        {"only longer or cut names",
         {{7, "vexlor-cloud-agent-helper", "/h", true, {}},
          {8, "vexlor-cloud-ag", "/c", true, {}},
          {9, "Vexlor-Cloud-Agent", "/v", true, {}}},
         false,
         false,
         false,
         0,
         0,
         notFound},
        {"ids zero and negative are skipped",
         {{0, "vexlor-cloud-agent", "/z", true, Task(0, 0, 1, 1)},
          {-4, "vexlor-cloud-agent", "/n", true, Task(0, 0, 1, 1)}},
         false,
         false,
         false,
         0,
         0,
         notFound},
        {"none executes the agent: the first match counts",
         {agent, {301, "vexlor-cloud-agent", "/b", true, Task(0, 0, 5242880, 3145728)}},
         false,
         false,
         true,
         1024,
         100,
         {}},
        {"the one that executes the agent counts",
         {agent, {302, "vexlor-cloud-agent", agentPath, true, Task(0, 0, 5242880, 3145728)}},
         false,
         false,
         true,
         5,
         3,
         {}},
        {"task info unavailable",
         {{300, "vexlor-cloud-agent", "/a", false, {}}},
         false,
         false,
         false,
         0,
         0,
         {{hc::DATA_RETRIEVAL_FAILED, hc::MEDIUM, "Failed to get process memory info",
           "proc_pidinfo failed for Vexlor agent"}},
         "proc_pidinfo failed for PID 300: Operation not permitted (the agent runs as another user: run as root)"},
        {"size query fails",
         {agent},
         true,
         false,
         false,
         0,
         0,
         {{hc::DATA_RETRIEVAL_FAILED, hc::MEDIUM, "Failed to enumerate processes", "proc_listpids size query failed"}}},
        {"list fails",
         {agent},
         false,
         true,
         false,
         0,
         0,
         {{hc::DATA_RETRIEVAL_FAILED, hc::MEDIUM, "Failed to enumerate processes", "proc_listpids returned no data"}}},
    };
    for (const Case& c : cases) {
        FakeProcessTable table;
        table.processes = c.processes;
        table.countFails = c.countFails;
        table.listFails = c.listFails;
        LogCapture log;
        BasicChecks& checks = Checks(table);
        EXPECT_EQ(c.ok, checks.RamUsageInMB()) << c.name;
        // A failed run leaves both sizes at 0, unlike the CPU usage, which is -1 when unknown.
        EXPECT_EQ(c.vsz, checks.GetGeneralChecksData().GetVsz()) << c.name;
        EXPECT_EQ(c.rss, checks.GetGeneralChecksData().GetRss()) << c.name;
        ExpectErrors(c.errors, checks.GetErrorMsg(), c.name);
        // Stricter than the CPU test: without a logLine the check must log nothing at all, and
        // with one it must log that line alone.
        if (c.logLine.empty()) {
            EXPECT_TRUE(log.Lines().empty()) << c.name;
        } else {
            EXPECT_EQ(1U, log.Lines().size()) << c.name;
            EXPECT_TRUE(log.Contains(c.logLine)) << c.name;
        }
    }
}

TEST_F(BasicChecksPlatformTest, RamUsageKeepsFractionsUntilTheReportTruncates) {
    FakeProcessTable table;
    // 13526630 / 1048576 is about 12.9, and 1048575 is one byte short of a megabyte. Truncating
    // gives 12 and 0, where rounding would give 13 and 1.
    table.processes = {{42, "vexlor-cloud-agent", "/a", true, Task(0, 0, 13526630, 1048575)}};
    BasicChecks& checks = Checks(table);
    EXPECT_TRUE(checks.RamUsageInMB());
    EXPECT_EQ(12, checks.GetGeneralChecksData().GetVsz());  // 12.9 MB
    EXPECT_EQ(0, checks.GetGeneralChecksData().GetRss());   // just under 1 MB
}

TEST_F(BasicChecksPlatformTest, RamUsageExceptionIsRecorded) {
    FakeProcessTable table;
    // No process is set, yet the check has to get past the size query to reach the listing that
    // throws.
    table.extraRoom = 8;
    table.throwOnList = true;
    LogCapture log;
    BasicChecks& checks = Checks(table);
    EXPECT_FALSE(checks.RamUsageInMB());
    // Recorded as MEDIUM, where an exception in the CPU check is HIGH.
    ExpectErrors({{hc::DATA_RETRIEVAL_FAILED, hc::MEDIUM, "Exception in RamUsageInMB", "process table exploded"}},
                 checks.GetErrorMsg(), "exception");
    EXPECT_TRUE(log.Contains("Exception in RamUsageInMB: process table exploded"));
}

namespace {

// The machine's process table, listing only the given processes.
class OnlyTheseProcesses : public platform::ProcessTable {
public:
    explicit OnlyTheseProcesses(std::vector<platform::ProcessId> pids) : pids_(std::move(pids)) {}

    std::size_t CountPids() const override { return pids_.size(); }
    // Writes into the room the caller has made and never resizes the vector, so the caller must
    // size it first. With one pid held and room for four, it fills the first entry and returns 1;
    // the other three keep their old values and must not be read.
    std::size_t ListPids(std::vector<platform::ProcessId>& pids) const override {
        const std::size_t count = std::min(pids.size(), pids_.size());
        std::copy_n(pids_.begin(), count, pids.begin());
        return count;
    }
    // Only the listing is filtered. This and the two queries below pass any pid on to the system's
    // table, whether or not it is in pids_.
    bool GetName(platform::ProcessId pid, std::string& name) const override { return System().GetName(pid, name); }
    bool GetExecutablePath(platform::ProcessId pid, std::string& path) const override {
        return System().GetExecutablePath(pid, path);
    }
    bool GetTaskInfo(platform::ProcessId pid, platform::TaskInfo& info) const override {
        return System().GetTaskInfo(pid, info);
    }

private:
    std::vector<platform::ProcessId> pids_;
};

}  // namespace

TEST_F(BasicChecksPlatformTest, RamUsageOfARealAgentProcess) {
    // A copy of sleep(1) under the agent's executable name, started by this test.
    const std::string executable = dir_ / "VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent";
    // Copied to the configured executable path, so the child matches the agent by name and by
    // path.
    testsupport::CopySleepTo(executable);
    // Thirty seconds leave ample time for the reading, and a child that is never stopped still
    // ends by itself.
    testsupport::ChildProcess child(executable, {"30"});
    // Other agent-named processes on this machine (parallel tests) are hidden; everything
    // about the child itself comes from the real process table.
    const OnlyTheseProcesses table({child.Pid()});
    BasicChecks& checks = Checks(table);
    const bool found = checks.RamUsageInMB();
    // The reading is already stored in checks, so the child can go before the expectations run.
    child.Stop();
    EXPECT_TRUE(found);
    EXPECT_TRUE(checks.GetErrorMsg().empty());
    EXPECT_GT(checks.GetGeneralChecksData().GetVsz(), 0);
    // The sizes of a real process are not known beforehand, so only their relation is checked:
    // resident memory is part of the virtual size.
    EXPECT_GE(checks.GetGeneralChecksData().GetVsz(), checks.GetGeneralChecksData().GetRss());
}

// ---- certificate -----------------------------------------------------------------

TEST_F(BasicChecksPlatformTest, CertificateDetailsFromTheFirstPemCertificate) {
    testpki::CertificateOptions current;
    current.organization = "Vexlor Test";
    current.commonName = "Agent CA";
    current.isCa = true;
    // Expected back as "Jan  5 12:00:00 2030 GMT": the day is padded with a blank to two places,
    // hence the double blank.
    current.notAfterText = "20300105120000Z";
    const testpki::Identity issuedByRoot = testpki::MakeCertificate(&ca_, current);
    // Differs from the certificate above in its end date and in having no issuer passed in. It
    // therefore names itself as issuer, which is why the expired case expects "Agent CA" and not
    // the test root.
    testpki::CertificateOptions old = current;
    old.notAfterText = "20200229235959Z";
    const testpki::Identity expired = testpki::MakeCertificate(nullptr, old);
    const testpki::Identity another = testpki::MakeRootCa("Second In File");

    struct Case {
        const char* name;
        std::string content;
        std::string issuer;
        std::string expiry;
        bool expired;
    };
    // In the last case the text before the first certificate is skipped and the second certificate
    // is ignored, so the results equal those of the first case.
    const Case cases[] = {
        {"valid", testpki::ToPem(issuedByRoot), "/C=US/O=Test Maker/CN=Test Code Signing Root",
         "Jan  5 12:00:00 2030 GMT", false},
        {"expired", testpki::ToPem(expired), "/C=US/O=Vexlor Test/CN=Agent CA", "Feb 29 23:59:59 2020 GMT", true},
        {"two in one file", "junk before\n" + testpki::ToPem(issuedByRoot) + testpki::ToPem(another),
         "/C=US/O=Test Maker/CN=Test Code Signing Root", "Jan  5 12:00:00 2030 GMT", false},
    };
    for (const Case& c : cases) {
        SetCertificatePath(dir_.WriteFile("cert/custom-ca.crt", c.content));
        BasicChecks& checks = Checks(noProcesses_);
        EXPECT_TRUE(checks.GetCertificateDetails()) << c.name;
        EXPECT_EQ(c.issuer, checks.GetCertData().GetIssuer()) << c.name;
        // Installed means that a certificate could be read. An expired one still counts as
        // installed, and expiry adds no error.
        EXPECT_TRUE(checks.GetCertData().GetInstalled()) << c.name;
        EXPECT_EQ(c.expiry, checks.GetCertData().GetExpiryDate()) << c.name;
        EXPECT_EQ(c.expired, checks.GetCertData().GetExpired()) << c.name;
        EXPECT_TRUE(checks.GetErrorMsg().empty()) << c.name;
    }
}

TEST_F(BasicChecksPlatformTest, UnreadableCertificatesLeaveTheDefaults) {
    const std::string pem = testpki::ToPem(ca_);
    const std::string fifo = dir_ / "cert/pipe.crt";
    // mkfifo and symlink do not create missing folders, so this one has to exist before they are
    // called.
    dir_.MakeDir("cert");
    // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
    // here, so the check has to refuse the pipe without that wait.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::vector<ExpectedError> unreadable = {
        {hc::CERTIFICATE_UNREADABLE, hc::MEDIUM, "Failed to read certificate", "Unable to read .crt file"}};
    // Anything but a regular file of at most 1 MiB is a file that cannot be opened.
    const auto NotOpened = [](const std::string& path) {
        return std::vector<ExpectedError>{{hc::CERTIFICATE_UNREADABLE, hc::MEDIUM, "Failed to open the file " + path,
                                           "Certificate file is not opened"}};
    };
    const std::string dangling = dir_ / "cert/dangling.crt";
    ASSERT_EQ(0, ::symlink((dir_ / "cert/absent.crt").c_str(), dangling.c_str()));
    // Starts with a valid certificate, so its size is the only reason to refuse it: the line feeds
    // alone fill 1 MiB and the certificate goes on top.
    const std::string big = dir_.WriteFile("cert/big.crt", pem + std::string(1024 * 1024, '\n'));
    struct Case {
        const char* name;
        std::string path;
        std::vector<ExpectedError> errors;
        std::string logLine;
    };
    // Two kinds of failure are kept apart. A path that is not opened gives an error with the path
    // in its description; a file that is opened but holds no complete certificate gives the fixed
    // "Failed to read certificate". The binary content is passed with its length, as it would
    // otherwise end at its first zero byte.
    const Case cases[] = {
        {"missing",
         dir_ / "cert/missing.crt",
         {{hc::CERTIFICATE_UNREADABLE, hc::MEDIUM, "Failed to open the file " + (dir_ / "cert/missing.crt"),
           "Certificate file is not opened"}},
         "Unable to open the certificate file." + (dir_ / "cert/missing.crt")},
        {"empty", dir_.WriteFile("cert/empty.crt", ""), unreadable, "Error reading certificate"},
        {"binary", dir_.WriteFile("cert/binary.crt", std::string("\x30\x82\x01\x00\xff\x00\x13", 7)), unreadable,
         "Error reading certificate"},
        {"truncated PEM", dir_.WriteFile("cert/truncated.crt", pem.substr(0, pem.size() / 2)), unreadable,
         "Error reading certificate"},
        {"PEM without its end line", dir_.WriteFile("cert/noend.crt", pem.substr(0, pem.find("-----END"))), unreadable,
         "Error reading certificate"},
        {"a directory", dir_.MakeDir("cert/dir.crt"), NotOpened(dir_ / "cert/dir.crt"),
         "Unable to open the certificate file." + (dir_ / "cert/dir.crt")},
        {"a pipe nobody writes to", fifo, NotOpened(fifo), "Unable to open the certificate file." + fifo},
        {"an endless device", "/dev/zero", NotOpened("/dev/zero"), "Unable to open the certificate file./dev/zero"},
        {"a dangling link", dangling, NotOpened(dangling), "Unable to open the certificate file." + dangling},
        {"over 1 MiB", big, NotOpened(big), "Unable to open the certificate file." + big},
    };
    for (const Case& c : cases) {
        SetCertificatePath(c.path);
        LogCapture log;
        BasicChecks& checks = Checks(noProcesses_);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(checks.GetCertificateDetails()) << c.name;
        // Limits how long a refusal may take, mainly for the pipe and for /dev/zero, which has no
        // end to read to.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
        // Without a readable certificate the data keeps its starting values, and those count it as
        // expired and not installed.
        EXPECT_EQ("NA", checks.GetCertData().GetIssuer()) << c.name;
        EXPECT_FALSE(checks.GetCertData().GetInstalled()) << c.name;
        EXPECT_EQ("NA", checks.GetCertData().GetExpiryDate()) << c.name;
        EXPECT_TRUE(checks.GetCertData().GetExpired()) << c.name;
        ExpectErrors(c.errors, checks.GetErrorMsg(), c.name);
        // Each failure is logged once at this priority, so a repeated message would fail the case.
        EXPECT_EQ(1u, log.Lines(PRIO_INFORMATION).size()) << c.name;
        EXPECT_TRUE(log.Contains(c.logLine)) << c.name;
    }
}

// ---- agent code signature --------------------------------------------------------

TEST_F(BasicChecksPlatformTest, AgentCodeSignatureRecordsTheFirstInvalidFile) {
    testpki::CertificateOptions team;
    team.units = {"TX4KD9WM2P"};
    // Issued by ca_, the root in the anchors file given to signing_; that chain is what lets the
    // signature below pass.
    const testpki::Identity signer = testpki::MakeCertificate(&ca_, team);
    const std::string app = dir_.MakeDir("VexlorCloudAgent.app");
    const std::string valid = dir_.WriteFile("VexlorCloudAgent.app/Contents/Frameworks/a.dylib", "a");
    // Signs the file as it is now, so its content has to be written first. The signature is kept
    // apart from the file and is not checked as code itself, as the single result below shows.
    testpki::SignDetached(valid, signer);

    {
        BasicChecks& checks = Checks(noProcesses_);
        EXPECT_TRUE(checks.VerifyAgentCodeSignature(app));
        ASSERT_EQ(1u, checks.GetCodeSignResultsData().size());
        EXPECT_TRUE(checks.GetCodeSignResultsData()[0].isValid);
        EXPECT_TRUE(checks.GetErrorMsg().empty());
    }

    // Added only after the first run, so the same folder turns from valid to invalid through these
    // two files alone.
    dir_.WriteFile("VexlorCloudAgent.app/Contents/Frameworks/b.dylib", "unsigned");
    dir_.WriteFile("VexlorCloudAgent.app/Contents/PlugIns/c.bundle", "unsigned too");
    {
        BasicChecks& checks = Checks(noProcesses_);
        EXPECT_FALSE(checks.VerifyAgentCodeSignature(app));
        const auto& results = checks.GetCodeSignResultsData();
        // The check goes on after an invalid file: all three files get a result, though only one
        // error is recorded.
        ASSERT_EQ(3u, results.size());
        // The expected path is taken from the results, so the test does not depend on the order in
        // which the folders are visited. Either b.dylib or c.bundle may come first, but the error
        // must name that one.
        std::string firstInvalid;
        for (const auto& result : results) {
            if (!result.isValid && firstInvalid.empty()) {
                firstInvalid = result.filePath;
            }
        }
        ExpectErrors({{hc::CODE_SIGNATURE_INVALID, hc::HIGH,
                       "Failed to validate libraries in the Vexlor application folder.", firstInvalid}},
                     checks.GetErrorMsg(), "two invalid");
    }

    {
        BasicChecks& checks = Checks(noProcesses_);
        EXPECT_FALSE(checks.VerifyAgentCodeSignature(dir_ / "Missing.app"));
        EXPECT_TRUE(checks.GetCodeSignResultsData().empty());
        // A missing folder has its own description, and the diagnostic holds the folder's path
        // instead of a file's.
        ExpectErrors({{hc::CODE_SIGNATURE_INVALID, hc::HIGH,
                       "Vexlor application folder code signature validation failed", dir_ / "Missing.app"}},
                     checks.GetErrorMsg(), "missing folder");
    }
}

}  // namespace
