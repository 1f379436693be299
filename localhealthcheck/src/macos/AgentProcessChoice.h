#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "macos/PgrepListing.h"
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

// The agent's executable as installed and in its resolved form, the one the process table
// gives when the install path passes through a link.
std::vector<std::string> AgentExecutablePaths(const std::string& agentPath);

// The listed processes with the files the process table says they execute.
std::vector<ProcessCandidate> Candidates(const std::vector<platform::ProcessId>& pids,
                                         const platform::ProcessTable& processTable);

// Whether the process table says one of the listed processes executes the agent's
// executable. pgrep -f matches any command line that merely holds the path (a script
// next to the agent, an editor, the shell that ran pgrep itself), so a listed id alone
// proves nothing.
bool AnyListedProcessIsTheAgent(const std::vector<platform::ProcessId>& pids, const std::string& agentPath,
                                const platform::ProcessTable& processTable);

// The one of the listed processes (there is at least one) to measure, as ChooseAgentProcess
// chooses it.
platform::ProcessId ChosenAgentPid(const std::vector<platform::ProcessId>& pids, const std::string& agentPath,
                                   const platform::ProcessTable& processTable);

// The listed process to measure, as pgrep printed it when that is the one. Several ids would
// run together into an unrelated number if the line feeds were just removed.
std::string AgentPidText(const PgrepListing& listing, const std::string& agentPath,
                         const platform::ProcessTable& processTable);

// Why the task information of a process could not be read, for the log.
std::string TaskInfoFailure(int error);

}  // namespace localhealthcheck::corehealth
