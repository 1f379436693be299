/*
 * Picks the agent's own process out of a list of process ids by comparing the file each one
 * executes with the agent's installed and resolved paths. Ids become candidates through the
 * process table, and the choice among them is an index into that same list. The remaining
 * functions turn the choice, or a failure to read the process, into text.
 */
#include "macos/AgentProcessChoice.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "util/StrError.h"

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
    // No candidate runs a known path: index 0 falls back to the first listed, and for an empty
    // list the size, 0, means none.
    return candidates.empty() ? candidates.size() : 0;
}

std::vector<std::string> AgentExecutablePaths(const std::string& agentPath) {
    std::vector<std::string> paths{agentPath};
    // With a null buffer realpath allocates the result, which must be released with free. When it
    // fails, the installed path alone is compared.
    if (char* resolved = ::realpath(agentPath.c_str(), nullptr)) {
        paths.emplace_back(resolved);
        std::free(resolved);
    }
    return paths;
}

std::vector<ProcessCandidate> Candidates(const std::vector<platform::ProcessId>& pids,
                                         const platform::ProcessTable& processTable) {
    std::vector<ProcessCandidate> candidates;
    for (const platform::ProcessId pid : pids) {
        ProcessCandidate candidate{pid, {}};
        processTable.GetExecutablePath(pid, candidate.executablePath);
        // Added even when no path was found, so that candidate i still belongs to pids[i];
        // ChosenAgentPid relies on this.
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

bool AnyListedProcessIsTheAgent(const std::vector<platform::ProcessId>& pids, const std::string& agentPath,
                                const platform::ProcessTable& processTable) {
    const std::vector<std::string> agentPaths = AgentExecutablePaths(agentPath);
    const std::vector<ProcessCandidate> candidates = Candidates(pids, processTable);
    return std::any_of(candidates.begin(), candidates.end(), [&agentPaths](const ProcessCandidate& candidate) {
        return IsAgentExecutable(candidate.executablePath, agentPaths);
    });
}

platform::ProcessId ChosenAgentPid(const std::vector<platform::ProcessId>& pids, const std::string& agentPath,
                                   const platform::ProcessTable& processTable) {
    // An empty pids would make this index out of range, so callers test for that first.
    return pids[ChooseAgentProcess(Candidates(pids, processTable), AgentExecutablePaths(agentPath))];
}

std::string AgentPidText(const PgrepListing& listing, const std::string& agentPath,
                         const platform::ProcessTable& processTable) {
    const std::vector<platform::ProcessId>& listed = listing.ProcessIds();
    if (listed.empty()) {
        return listing.FirstLine();
    }
    const platform::ProcessId chosen = ChosenAgentPid(listed, agentPath, processTable);
    platform::ProcessId first = 0;
    // For the listing 812, 640 the first line is returned if 812 is chosen; if 640 is chosen, its
    // number is written out instead.
    if (PgrepListing::ParseProcessId(listing.FirstLine(), first) && first == chosen) {
        return listing.FirstLine();
    }
    return std::to_string(chosen);
}

std::string TaskInfoFailure(int error) {
    // Error 0 gets its own words because the system's text for it would read like a success.
    const std::string text = error != 0 ? util::strerror(error) : "unknown reason";
    return error == EPERM ? text + " (the agent runs as another user: run as root)" : text;
}

}  // namespace localhealthcheck::corehealth
