#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/ProcessTable.h"

namespace localhealthcheck::corehealth {

// A process that bears the agent's name, and the file it executes (empty when unknown).
struct ProcessCandidate {
    platform::ProcessId pid = 0;
    std::string executablePath;
};

// Whether path is one of agentPaths, the agent's executable as installed and as resolved.
bool IsAgentExecutable(const std::string& path, const std::vector<std::string>& agentPaths);

// Which of the candidates, in the order the system listed them, is the agent's main process:
// the first that executes the agent's executable, failing that the first listed. The system
// lists in no particular order (not oldest first), so a copy of the agent started from
// elsewhere can come before it. candidates.size() when there is none.
std::size_t ChooseAgentProcess(const std::vector<ProcessCandidate>& candidates,
                               const std::vector<std::string>& agentPaths);

}  // namespace localhealthcheck::corehealth
