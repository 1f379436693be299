/*
 * Checks how one process is picked among those that pass for the agent. ChooseAgentProcess returns
 * the index of the first candidate whose executable path equals one of the agent paths, and 0 if
 * there is none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macos/AgentProcessChoice.h"

using localhealthcheck::corehealth::ChooseAgentProcess;
using localhealthcheck::corehealth::ProcessCandidate;

TEST(AgentProcessChoice, TheProcessThatExecutesTheAgentIsChosenWhereverItIsListed) {
    const std::string installed = "/Applications/VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent";
    const std::string resolved = "/Volumes/Data/VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent";
    const std::vector<std::string> agentPaths = {installed, resolved};
    struct Case {
        const char* name;
        std::vector<ProcessCandidate> candidates;
        std::size_t chosen;
    };
    // The empty list also gives 0, so a caller must rule out an empty list before using the index.
    // In the last case a prefix match would pick 1; the whole path has to be equal, so the result
    // falls back to 0.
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
    // An empty path stands for one that could not be read and fails even against an empty agent
    // path.
    EXPECT_FALSE(localhealthcheck::corehealth::IsAgentExecutable("", {"", "/a"}));
    EXPECT_TRUE(localhealthcheck::corehealth::IsAgentExecutable("/a", {"", "/a"}));
}
