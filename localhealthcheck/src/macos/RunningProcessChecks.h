#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "healthcommon/DirectoryWalker.h"
#include "healthcommon/ErrorContext.h"
#include "healthcommon/FolderBoundary.h"
#include "healthcommon/ToolConfig.h"

namespace platform {
class ExecutableFormats;
class ProcessTable;
}  // namespace platform

namespace localhealthcheck::corehealth {

// The agent's tool folder, searched after the application's executable folder.
extern const char* const AGENT_APP_TOOLS_DIR;

// Tells for every executable the agent installs whether a process runs from it.
class RunningProcessChecks {
public:
    // Reads the system's process table. The configuration must outlive the check.
    explicit RunningProcessChecks(const healthcommon::ToolConfig& config);
    // Reads the given process table and searches appToolsDir instead of the fixed folder.
    RunningProcessChecks(const healthcommon::ToolConfig& config, const platform::ProcessTable& processTable,
                         const std::string& appToolsDir);
    // As above, and asks the file utility only about files that start with one of the
    // given formats' signatures.
    RunningProcessChecks(const healthcommon::ToolConfig& config, const platform::ProcessTable& processTable,
                         const std::string& appToolsDir, const platform::ExecutableFormats& formats);

    // Searches the two folders and fills the status table. False when no executable was
    // found, the process list is unavailable, or the search failed (error record).
    bool ProcessInfo();

    // Executable path -> "Running" or "Stopped", in byte-wise path order.
    const std::map<std::string, std::string>& GetProcessStatus() const { return processStatus_; }
    const std::vector<healthcommon::ErrorContext>& GetErrorMsgs() const { return errorMsgs_; }

    // Appends every Mach-O executable below folder to binaries, following links to
    // directories only where they lead to a directory inside folder. Directories whose
    // absolute path is in visited are not searched again.
    void FindBinariesRecursive(const std::string& folder, std::vector<std::string>& binaries,
                               std::unordered_set<std::string>& visited);
    // Asks the file utility whether the file is a Mach-O executable.
    bool IsBinaryFile(const std::string& path);
    // Fills the status table from the process table. False when it cannot be read.
    bool IsProcessRunning(const std::vector<std::string>& binaries);

private:
    using DirectoryId = healthcommon::DirectoryWalker::DirectoryId;
    using FileId = std::pair<unsigned long long, unsigned long long>;  // device and inode

    // IsBinaryFile only when the file may be an executable, and then once per distinct
    // file, however many paths lead to it.
    bool IsBinaryFileOnce(const std::string& path, const FileId& identity);
    // False when the file's first bytes carry no executable signature.
    bool MayBeExecutable(const std::string& path) const;
    // Walks one folder; directories reached through a link in it that lie inside boundary
    // are added to linkedFolders, links to directories outside it are skipped.
    void SearchFolder(const std::string& folder, const healthcommon::FolderBoundary& boundary,
                      std::vector<std::string>& binaries, std::unordered_set<std::string>& visited,
                      std::vector<std::string>& linkedFolders);

    std::map<std::string, std::string> processStatus_;
    std::vector<healthcommon::ErrorContext> errorMsgs_;
    const healthcommon::ToolConfig& config_;
    const platform::ProcessTable& processTable_;
    const platform::ExecutableFormats& formats_;
    std::string appToolsDir_;
    std::map<FileId, bool> fileTypes_;
    std::set<FileId> skippedLinks_;  // links out of the searched folder, logged once each
    healthcommon::DirectoryWalker walker_;
};

}  // namespace localhealthcheck::corehealth
