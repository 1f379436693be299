/*
 * Picks the agent's process by exact comparison of executable paths, with list order as the
 * fallback.
 */
#include "macos/AgentProcessChoice.h"

#include <algorithm>

namespace localhealthcheck::corehealth {

bool IsAgentExecutable(const std::string& path, const std::vector<std::string>& agentPaths) {
    return !path.empty() && std::find(agentPaths.begin(), agentPaths.end(), path) != agentPaths.end();
}

std::size_t ChooseAgentProcess(const std::vector<ProcessCandidate>& candidates,
                               const std::vector<std::string>& agentPaths) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (IsAgentExecutable(candidates[i].executablePath, agentPaths)) {
            return i;
        }
    }
    // An empty list yields 0, which is also its size, so callers must rule it out before indexing.
    return candidates.empty() ? candidates.size() : 0;
}

}  // namespace localhealthcheck::corehealth
