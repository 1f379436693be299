#include "macos/RunningProcessChecks.h"

#include <sys/stat.h>

#include <deque>
#include <optional>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "healthcommon/FileRep.h"
#include "platform/ExecutableFormats.h"
#include "platform/ProcessTable.h"
#include "util/CommandDetails.h"
#include "util/CommandResult.h"
#include "util/ExecuteCommand.h"
#include "util/RegularFile.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::corehealth {

const char* const AGENT_APP_TOOLS_DIR = "/Library/Application Support/VexlorCloudAgent/AppTools";

namespace {

using vagent::common::LogError;
using vagent::common::LogInfo;
using vagent::common::LogWarning;

const char* const EXECUTABLES_SUBDIR = "/Contents/MacOS";
const char* const STATUS_RUNNING = "Running";
const char* const STATUS_STOPPED = "Stopped";

bool IsUsableFolder(const std::string& folder) {
    Poco::File file(folder);
    return file.exists() && file.isDirectory();
}

std::string AbsolutePath(const std::string& path) {
    return Poco::Path(path).makeAbsolute().toString();
}

}  // namespace

RunningProcessChecks::RunningProcessChecks(const healthcommon::ToolConfig& config)
    : RunningProcessChecks(config, platform::ProcessTable::System(), AGENT_APP_TOOLS_DIR) {}

RunningProcessChecks::RunningProcessChecks(const healthcommon::ToolConfig& config,
                                           const platform::ProcessTable& processTable, const std::string& appToolsDir)
    : RunningProcessChecks(config, processTable, appToolsDir, platform::ExecutableFormats::System()) {}

RunningProcessChecks::RunningProcessChecks(const healthcommon::ToolConfig& config,
                                           const platform::ProcessTable& processTable, const std::string& appToolsDir,
                                           const platform::ExecutableFormats& formats)
    : config_(config), processTable_(processTable), formats_(formats), appToolsDir_(appToolsDir) {}

bool RunningProcessChecks::ProcessInfo() {
    try {
        const std::string folders[] = {config_.GetAgentInstallPath() + EXECUTABLES_SUBDIR, appToolsDir_};
        std::vector<std::string> binaries;
        std::unordered_set<std::string> visited;
        bool folderUsable = false;
        for (const std::string& folder : folders) {
            if (IsUsableFolder(folder)) {
                folderUsable = true;
                FindBinariesRecursive(folder, binaries, visited);
            } else {
                LogInfo("macOS binary path does not exist or is not a directory: ", folder);
            }
        }
        if (folderUsable && !binaries.empty()) {
            return IsProcessRunning(binaries);
        }
        LogInfo("No binaries found in valid folder paths location");
        return false;
    } catch (const Poco::Exception& e) {
        errorMsgs_.emplace_back(healthcommon::DATA_RETRIEVAL_FAILED, healthcommon::MEDIUM,
                                "Poco error: " + e.displayText(), "ProcessChecks");
        LogError("Poco::Exception in ProcessInfo: ", e.displayText());
        LogInfo("Unknown error occurred while checking background processes");
        return false;
    }
}

// Each folder is walked once, to every depth. A directory reached through a link is
// walked in place (its files listed under the path through the link) and, as a folder
// of its own, under its real path unless that path was met already. That lists every
// path a search of each subdirectory of its own would list, without walking any
// subtree twice. A link that leads out of the folder is not followed: the search is for
// the agent's executables, not for whatever such a link reaches (a link to "/" would
// take the whole disk).
void RunningProcessChecks::FindBinariesRecursive(const std::string& folder, std::vector<std::string>& binaries,
                                                 std::unordered_set<std::string>& visited) {
    const healthcommon::FolderBoundary boundary(folder);
    std::deque<std::string> pending{folder};
    while (!pending.empty() && !walker_.LimitReached()) {
        const std::string current = pending.front();
        pending.pop_front();
        if (!IsUsableFolder(current) || !visited.insert(AbsolutePath(current)).second) {
            continue;
        }
        std::vector<std::string> linkedFolders;
        SearchFolder(current, boundary, binaries, visited, linkedFolders);
        pending.insert(pending.end(), linkedFolders.begin(), linkedFolders.end());
    }
    if (walker_.LimitReached()) {
        LogWarning("Search for executables stopped after too many entries below: ", folder);
    }
}

void RunningProcessChecks::SearchFolder(const std::string& folder, const healthcommon::FolderBoundary& boundary,
                                        std::vector<std::string>& binaries, std::unordered_set<std::string>& visited,
                                        std::vector<std::string>& linkedFolders) {
    walker_.WalkExamined(folder, [&](const std::string& entryPath) -> std::optional<DirectoryId> {
        struct stat status {};
        if (::lstat(entryPath.c_str(), &status) != 0) {
            return std::nullopt;  // gone since its folder was listed
        }
        const FileId entryId{status.st_dev, status.st_ino};
        std::string path = entryPath;
        const bool isLink = S_ISLNK(status.st_mode);
        if (isLink && (!healthcommon::FileRep::resolveLink(entryPath, path) || ::stat(path.c_str(), &status) != 0)) {
            return std::nullopt;
        }
        const std::string absolute = AbsolutePath(path);
        if (S_ISDIR(status.st_mode)) {
            if (isLink && !healthcommon::FolderBoundary::IsInside(boundary.RealFolder(), path)) {
                if (skippedLinks_.insert(entryId).second) {
                    LogInfo("Not searching through a link to a directory outside ", boundary.RealFolder(), ": ",
                            entryPath, " -> ", path);
                }
                return std::nullopt;
            }
            if (isLink) {
                linkedFolders.push_back(absolute);
            } else {
                visited.insert(absolute);
            }
            return DirectoryId{status.st_dev, status.st_ino};
        }
        if (S_ISREG(status.st_mode) && IsBinaryFileOnce(absolute, {status.st_dev, status.st_ino})) {
            binaries.push_back(absolute);
        }
        return std::nullopt;
    });
}

// Only the utility's answers are kept: reading a few bytes again costs less than
// remembering every file of a large tree.
bool RunningProcessChecks::IsBinaryFileOnce(const std::string& path, const FileId& identity) {
    if (!MayBeExecutable(path)) {
        return false;
    }
    const auto known = fileTypes_.find(identity);
    if (known != fileTypes_.end()) {
        return known->second;
    }
    const bool binary = IsBinaryFile(path);
    fileTypes_.emplace(identity, binary);
    return binary;
}

// Only a file that starts with an executable signature can be one, so the file utility is
// asked about no other. A file whose first bytes cannot be read is left to the utility.
bool RunningProcessChecks::MayBeExecutable(const std::string& path) const {
    const util::RegularFileContent head = util::ReadRegularFileHead(path, formats_.LongestSignature());
    if (head.Ok()) {
        return formats_.HasExecutableSignature(head.bytes);
    }
    return head.status != util::RegularFileStatus::NOT_REGULAR;
}

bool RunningProcessChecks::IsBinaryFile(const std::string& path) {
    const util::CommandDetails details("file -b " + util::ShellQuote(path));
    util::CommandResult result;
    if (!util::ExecuteCommand(details, result)) {
        LogInfo("Failed to Check binary file.");
        return false;
    }
    return result.output.find("Mach-O ") != std::string::npos && result.output.find("executable ") != std::string::npos;
}

bool RunningProcessChecks::IsProcessRunning(const std::vector<std::string>& binaries) {
    const std::size_t room = processTable_.CountPids();
    if (room < 1) {
        LogInfo("Failed to retrieve process list.");
        return false;
    }
    std::vector<platform::ProcessId> pids(room, 0);
    const std::size_t listed = std::min(processTable_.ListPids(pids), pids.size());
    if (listed < 1) {
        LogInfo("Error retrieving the PIDs.");
        return false;
    }
    const std::unordered_set<std::string> wanted(binaries.begin(), binaries.end());
    std::unordered_set<std::string> running;
    for (std::size_t i = 0; i < listed; ++i) {
        std::string path;
        if (processTable_.GetExecutablePath(pids[i], path) && !path.empty() && wanted.count(path) != 0) {
            running.insert(path);
        }
    }
    for (const std::string& binary : binaries) {
        processStatus_[binary] = running.count(binary) != 0 ? STATUS_RUNNING : STATUS_STOPPED;
    }
    return true;
}

}  // namespace localhealthcheck::corehealth
