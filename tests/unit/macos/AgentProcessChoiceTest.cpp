/*
 * Pins the rules by which one process out of several that look like the agent is taken for it. The
 * choice itself works on pairs of pid and path; the later tests pass in pids or raw pgrep output
 * and let a FakeProcessTable supply the paths, so no real process is needed. A matching path beats
 * the order of the list, and that order decides when nothing matches. The last test covers the
 * text that explains a failed task info query from its errno.
 */
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "macos/AgentProcessChoice.h"
#include "support/FakeProcessTable.h"
#include "support/ScratchDir.h"

using localhealthcheck::corehealth::AgentPidText;
using localhealthcheck::corehealth::AnyListedProcessIsTheAgent;
using localhealthcheck::corehealth::ChooseAgentProcess;
using localhealthcheck::corehealth::PgrepListing;
using localhealthcheck::corehealth::ProcessCandidate;
using localhealthcheck::corehealth::TaskInfoFailure;
using testsupport::FakeProcessTable;

TEST(AgentProcessChoice, TheProcessThatExecutesTheAgentIsChosenWhereverItIsListed) {
    const std::string installed = "/Applications/VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent";
    const std::string resolved = "/Volumes/Data/VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent";
    const std::vector<std::string> agentPaths = {installed, resolved};
    struct Case {
        const char* name;
        std::vector<ProcessCandidate> candidates;
        std::size_t chosen;
    };
    // The result is an index into the candidates, not a pid. An empty list also gives 0, so the
    // caller has to check that there is a candidate before using it.
    const Case cases[] = {
        {"none", {}, 0},
        {"one, the agent", {{10, installed}}, 0},
        {"one, another copy", {{10, "/tmp/vexlor-cloud-agent"}}, 0},
        {"the agent listed after a copy", {{10, "/tmp/vexlor-cloud-agent"}, {20, installed}}, 1},
        {"the agent through the resolved path", {{10, ""}, {20, "/opt/x"}, {30, resolved}}, 2},
        {"two agents: the first listed", {{10, "/opt/x"}, {20, installed}, {30, resolved}}, 1},
        {"no path readable: the first listed", {{10, ""}, {20, ""}}, 0},
        {"a path only beginning like the agent's", {{10, "/opt/x"}, {20, installed + ".old"}}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.chosen, ChooseAgentProcess(c.candidates, agentPaths)) << c.name;
    }
}

TEST(AgentProcessChoice, AnUnreadablePathNeverMatches) {
    // The agent paths hold an empty string too, so a plain comparison would match here.
    EXPECT_FALSE(localhealthcheck::corehealth::IsAgentExecutable("", {"", "/a"}));
    EXPECT_TRUE(localhealthcheck::corehealth::IsAgentExecutable("/a", {"", "/a"}));
}

TEST(AgentProcessChoice, TheListedAgentIsFoundThroughALinkedInstallPath) {
    const testsupport::ScratchDir dir;
    const std::string real = dir.WriteFile("real/VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent", "agent");
    // The link is on the bundle folder: both paths name one file but differ as text, so the match
    // depends on resolving the link.
    ASSERT_EQ(0, ::symlink((dir / "real/VexlorCloudAgent.app").c_str(), (dir / "VexlorCloudAgent.app").c_str()));
    const std::string installed = dir / "VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent";
    FakeProcessTable table;
    table.processes = {{100, "sh", "/bin/sh", true, {}},
                       {200, "vexlor-cloud-agent", real, true, {}},
                       {300, "vexlor-cloud-agent", "", true, {}}};
    EXPECT_TRUE(AnyListedProcessIsTheAgent({100, 200}, installed, table));
    // 300 has the right name but no path, and 999 is not in the table.
    EXPECT_FALSE(AnyListedProcessIsTheAgent({100, 300, 999}, installed, table));
    EXPECT_FALSE(AnyListedProcessIsTheAgent({}, installed, table));
}

TEST(AgentProcessChoice, ThePidToMeasureIsPrintedAsPgrepPrintedItWhenItIsTheFirst) {
    const std::string agent = "/Applications/VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent";
    FakeProcessTable table;
    table.processes = {{1234, "vexlor-cloud-agent", "/x", true, {}}, {9012, "vexlor-cloud-agent", agent, true, {}}};
    struct Case {
        const char* output;
        std::string pidText;
    };
    // The answer stays text: " 1234" keeps its blank and "12a" is passed on unchanged. 9012 wins
    // over the earlier 1234 because its path is the agent's.
    const Case cases[] = {
        {"1234\n", "1234"},       {" 1234\n5678\n", " 1234"}, {"1234\n9012\n", "9012"},
        {"junk\n9012\n", "9012"}, {"12a\n", "12a"},           {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.pidText, AgentPidText(PgrepListing(c.output), agent, table)) << c.output;
    }
}

TEST(AgentProcessChoice, TaskInfoFailuresSayWhyAndHowToMendAPermissionProblem) {
    EXPECT_EQ("Operation not permitted (the agent runs as another user: run as root)", TaskInfoFailure(EPERM));
    EXPECT_EQ("No such process", TaskInfoFailure(ESRCH));
    // Errno 0 names no cause, so a fixed text is used.
    EXPECT_EQ("unknown reason", TaskInfoFailure(0));
}
