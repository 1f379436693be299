/*
 * Finds the agent's executables in two folders and records for each whether a process runs from
 * it. The search has three stages: a walk notes directories, links and files that may be
 * executable, the file utility then settles those candidates in batches, and a listing turns the
 * notes into full paths. Directories and files are known by device and inode and referred to by
 * index, and these notes are kept between folders, so nothing is walked or asked about twice. The
 * paths found are finally compared, as exact text, with the executable path of each listed
 * process.
 */
#include "macos/RunningProcessChecks.h"

#include <sys/stat.h>

#include <limits.h>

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
#include "util/PathName.h"
#include "util/RegularFile.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::corehealth {

// The second folder searched unless a caller passes another. Its path holds a space, so it can't
// go into a shell command unquoted.
const char* const AGENT_APP_TOOLS_DIR = "/Library/Application Support/VexlorCloudAgent/AppTools";

namespace {

using vagent::common::LogError;
using vagent::common::LogInfo;
using vagent::common::LogWarning;

// Starts with a slash because it is appended directly to the install path.
const char* const EXECUTABLES_SUBDIR = "/Contents/MacOS";
const char* const STATUS_RUNNING = "Running";
const char* const STATUS_STOPPED = "Stopped";

// Both words are needed: "Mach-O 64-bit executable arm64" passes, while a dynamic library lacks
// "executable " and a shell script lacks "Mach-O ".
bool DescribesExecutable(const std::string& description) {
    return description.find("Mach-O ") != std::string::npos && description.find("executable ") != std::string::npos;
}

// The test for existence comes first because Poco's isDirectory throws when nothing is there.
bool IsUsableFolder(const std::string& folder) {
    Poco::File file(folder);
    return file.exists() && file.isDirectory();
}

// Works on the text alone: a relative path is put below the current directory, and links in it are
// left unresolved.
std::string AbsolutePath(const std::string& path) {
    return Poco::Path(path).makeAbsolute().toString();
}

}  // namespace

// Each shorter constructor fills in a default and delegates: this one the system's process table
// and the standard tools folder, the next one the system's executable formats.
RunningProcessChecks::RunningProcessChecks(const healthcommon::ToolConfig& config)
    : RunningProcessChecks(config, platform::ProcessTable::System(), AGENT_APP_TOOLS_DIR) {}

RunningProcessChecks::RunningProcessChecks(const healthcommon::ToolConfig& config,
                                           const platform::ProcessTable& processTable, const std::string& appToolsDir)
    : RunningProcessChecks(config, processTable, appToolsDir, platform::ExecutableFormats::System()) {}

RunningProcessChecks::RunningProcessChecks(const healthcommon::ToolConfig& config,
                                           const platform::ProcessTable& processTable, const std::string& appToolsDir,
                                           const platform::ExecutableFormats& formats)
    : config_(config), processTable_(processTable), formats_(formats), appToolsDir_(appToolsDir) {}

// True means that statuses were recorded, even if each of them is "Stopped". False means no usable
// folder, no binaries, no process list or a Poco exception.
bool RunningProcessChecks::ProcessInfo() {
    try {
        const std::string folders[] = {config_.GetAgentInstallPath() + EXECUTABLES_SUBDIR, appToolsDir_};
        std::vector<std::string> binaries;
        // Shared by both folders, so a path listed for the first is not listed again for the
        // second.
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
        // Only an exception reaches the error list; a missing folder or an empty search is just
        // logged. Exceptions of other types pass through to the caller.
        errorMsgs_.emplace_back(healthcommon::DATA_RETRIEVAL_FAILED, healthcommon::MEDIUM,
                                "Poco error: " + e.displayText(), "ProcessChecks");
        LogError("Poco::Exception in ProcessInfo: ", e.displayText());
        LogInfo("Unknown error occurred while checking background processes");
        return false;
    }
}

// A directory is walked once, whatever number of links lead to it: the walk notes what
// each directory holds and where its entries lead, and the listing then goes every path
// through those notes that passes no directory twice, as a search of the folder and of
// each linked directory's real path would. Links that lead out of the boundary are not
// followed: the search is for the agent's executables, not for whatever such a link
// reaches (a link to "/" would take the whole disk).
void RunningProcessChecks::FindBinariesRecursive(const std::string& folder, std::vector<std::string>& binaries,
                                                 std::unordered_set<std::string>& visited) {
    struct stat status {};
    if (!IsUsableFolder(folder) || ::stat(folder.c_str(), &status) != 0) {
        return;
    }
    const std::string absolute = AbsolutePath(folder);
    if (visited.count(absolute) != 0) {
        return;
    }
    const healthcommon::FolderBoundary boundary(LinkBoundaryOf(folder));
    // The folder gets its note before the walk, since Examine drops entries whose parent has none.
    // If an earlier search already walked this directory, its notes are reused and only the
    // listing is done.
    const auto [rootDirectory, unwalked] = DirectoryFor({status.st_dev, status.st_ino});
    // Examine appends the real path of each linked directory, so that executables there are listed
    // under that path too.
    std::vector<ListingRoot> roots{{absolute, rootDirectory}};
    if (unwalked) {
        healthcommon::DirectoryWalker walker;  // each folder has an entry limit of its own
        walker.WalkOnce(folder, [&](const DirectoryId& parent, const std::string& entryPath) {
            return Examine(parent, entryPath, boundary, roots);
        });
        if (walker.LimitReached()) {
            LogWarning("Search for executables stopped after too many entries below: ", folder);
        }
    }
    // Has to stand between the walk and the listing: ListBinaries takes a candidate without an
    // answer for a file that is not executable.
    AnswerCandidates();
    for (const ListingRoot& root : roots) {
        ListBinaries(root, binaries, visited);
    }
}

// A folder inside the bundle may link to anywhere in the bundle: for "/A.app/Contents/MacOS" the
// boundary is "/A.app". Any other folder is its own boundary.
std::string RunningProcessChecks::LinkBoundaryOf(const std::string& folder) const {
    const std::string bundle = config_.GetAgentInstallPath();
    return healthcommon::FolderBoundary(bundle).Contains(folder) ? bundle : folder;
}

std::pair<std::size_t, bool> RunningProcessChecks::DirectoryFor(const DirectoryId& identity) {
    // The size before the append is the index of the new note: with three notes present, a new
    // directory gets 3. For a known identity emplace changes nothing and the old index is
    // returned.
    const auto [found, added] = directoryIndex_.emplace(identity, directories_.size());
    if (added) {
        directories_.emplace_back();
    }
    return {found->second, added};
}

// Notes one entry under its parent directory. An identity is returned only for a directory met for
// the first time; files, skipped links and known directories give nothing to descend into.
std::optional<RunningProcessChecks::DirectoryId> RunningProcessChecks::Examine(
    const DirectoryId& parent, const std::string& entryPath, const healthcommon::FolderBoundary& boundary,
    std::vector<ListingRoot>& roots) {
    struct stat status {};
    if (::lstat(entryPath.c_str(), &status) != 0) {
        return std::nullopt;  // gone since its folder was listed
    }
    // Taken before stat replaces status with that of the link's target, so it identifies the link
    // itself and lets a skipped link be logged once.
    const FileId entryId{status.st_dev, status.st_ino};
    std::string path = entryPath;
    const bool isLink = S_ISLNK(status.st_mode);
    // A link that can't be resolved, or whose target is gone, is dropped. From here on, path and
    // status describe the target.
    if (isLink && (!healthcommon::FileRep::resolveLink(entryPath, path) || ::stat(path.c_str(), &status) != 0)) {
        return std::nullopt;
    }
    const auto parentEntry = directoryIndex_.find(parent);
    if (parentEntry == directoryIndex_.end()) {
        return std::nullopt;  // the folder was replaced since the search began
    }
    const std::size_t parentDirectory = parentEntry->second;
    const std::string name = util::PathName::BaseName(entryPath);
    if (S_ISDIR(status.st_mode)) {
        if (isLink && !healthcommon::FolderBoundary::IsInside(boundary.RealFolder(), path)) {
            if (skippedLinks_.insert(entryId).second) {
                LogInfo("Not searching through a link to a directory outside ", boundary.RealFolder(), ": ", entryPath,
                        " -> ", path);
            }
            return std::nullopt;
        }
        const DirectoryId identity{status.st_dev, status.st_ino};
        const auto [directory, added] = DirectoryFor(identity);
        // Noted even if the directory is already known, because each further way to it gives more
        // paths to list. The parent's note is looked up after DirectoryFor, which may have grown
        // the container.
        directories_[parentDirectory].subdirectories.emplace_back(name, directory);
        if (isLink) {
            roots.push_back({AbsolutePath(path), directory});
        }
        // Descending only into new directories is what ends the walk when links form a cycle.
        return added ? std::optional<DirectoryId>(identity) : std::nullopt;
    }
    if (S_ISREG(status.st_mode)) {
        const std::size_t candidate = CandidateFor(AbsolutePath(path), {status.st_dev, status.st_ino});
        if (candidate != NOT_A_CANDIDATE) {
            // A linked file is kept under its resolved absolute path. A plain one is kept by name
            // and joined to each path by which its directory is reached.
            directories_[parentDirectory].files.push_back({isLink ? AbsolutePath(path) : name, isLink, candidate});
        }
    }
    return std::nullopt;
}

// Negative answers are remembered too, so a file with several hard links or symbolic links has its
// first bytes read once.
std::size_t RunningProcessChecks::CandidateFor(const std::string& path, const FileId& identity) {
    const auto known = candidateIndex_.find(identity);
    if (known != candidateIndex_.end()) {
        return known->second;
    }
    const std::size_t candidate = MayBeExecutable(path) ? candidates_.size() : NOT_A_CANDIDATE;
    if (candidate != NOT_A_CANDIDATE) {
        candidates_.push_back({path, std::nullopt});
    }
    candidateIndex_.emplace(identity, candidate);
    return candidate;
}

void RunningProcessChecks::AnswerCandidates() {
    std::vector<Candidate*> batch;
    std::size_t batchBytes = 0;
    for (Candidate& candidate : candidates_) {
        // Answered during the search of an earlier folder.
        if (candidate.binary) {
            continue;
        }
        // Counts the quoted form, which can be longer than the path, plus the blank before it.
        const std::size_t bytes = util::ShellQuote(candidate.path).size() + 1;
        // The test for an empty batch lets a path that exceeds the byte limit by itself go out
        // alone; without it AnswerBatch would be called with no files.
        if (!batch.empty() &&
            (batch.size() == MAX_FILES_PER_CALL || batchBytes + bytes > MAX_ARGUMENT_BYTES_PER_CALL)) {
            AnswerBatch(batch);
            batch.clear();
            batchBytes = 0;
        }
        batch.push_back(&candidate);
        batchBytes += bytes;
    }
    if (!batch.empty()) {
        AnswerBatch(batch);
    }
}

// The utility answers each file on a line of its own, in the order asked, whatever the
// file's name holds: with the brief option no name is printed, and what it prints of a
// file is one line, its unprintable characters escaped. Should the lines not come out one
// a file all the same, each file of the batch is asked about alone.
void RunningProcessChecks::AnswerBatch(const std::vector<Candidate*>& batch) {
    if (batch.size() == 1) {
        batch.front()->binary = IsBinaryFile(batch.front()->path);
        return;
    }
    std::string commandLine = "file -b";
    for (const Candidate* candidate : batch) {
        commandLine += " " + util::ShellQuote(candidate->path);
    }
    const util::CommandDetails details(commandLine);
    util::CommandResult result;
    std::vector<std::string> lines;
    // Output that doesn't end in a line feed may have been cut short, so none of it is used. For
    // "a\nb\n" the loop takes "a" from 0 and "b" from 2, then finds no further line feed at 4.
    if (util::ExecuteCommand(details, result) && !result.output.empty() && result.output.back() == '\n') {
        for (std::size_t start = 0, end; (end = result.output.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(result.output.substr(start, end - start));
        }
    }
    // Also covers a failed command: there are no lines then, while the batch holds at least two
    // files.
    if (lines.size() != batch.size()) {
        LogInfo("The file utility did not answer ", batch.size(), " files one line each; asking about each alone");
        for (Candidate* candidate : batch) {
            candidate->binary = IsBinaryFile(candidate->path);
        }
        return;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i]->binary = DescribesExecutable(lines[i]);
    }
}

// Breadth first, so that when a directory is reached by more paths than are listed, the
// shortest ones (its real path among them) are.
void RunningProcessChecks::ListBinaries(const ListingRoot& root, std::vector<std::string>& binaries,
                                        std::unordered_set<std::string>& visited) {
    // Marks the root's step, which has no predecessor; the largest value can't be a real index.
    constexpr std::size_t NO_STEP = static_cast<std::size_t>(-1);
    struct Step {
        std::size_t directory;
        std::string path;
        std::size_t previous;
    };
    std::vector<Step> steps;
    const auto enter = [&](std::size_t index, std::string path, std::size_t previous) {
        Directory& directory = directories_[index];
        if (path.size() > PATH_MAX || !visited.insert(path).second) {
            return;  // no process runs from a longer path; a path met before lists the same
        }
        // The count is kept in the note, so it runs across all roots and folders and not just this
        // listing.
        if (directory.timesListed == MAX_PATHS_PER_DIRECTORY) {
            if (!pathLimitLogged_) {
                pathLimitLogged_ = true;
                LogWarning("Search for executables lists only the first ", MAX_PATHS_PER_DIRECTORY,
                           " paths to a directory reached by more: ", path);
            }
            return;
        }
        ++directory.timesListed;
        for (const FileEntry& file : directory.files) {
            if (candidates_[file.candidate].binary.value_or(false)) {
                // A resolved file linked from several directories can be added more than once,
                // which later only sets the same status again.
                binaries.push_back(file.resolved ? file.name : util::PathName::Join(path, file.name));
            }
        }
        steps.push_back({index, std::move(path), previous});
    };
    // A path passes no directory twice.
    const auto onPath = [&steps](std::size_t step, std::size_t directory) {
        // Follows the chain back to the root. If A holds B and B has a link to A, the chain from B
        // reaches A, so A is not entered again.
        for (; step != NO_STEP; step = steps[step].previous) {
            if (steps[step].directory == directory) {
                return true;
            }
        }
        return false;
    };
    enter(root.directory, root.path, NO_STEP);
    // The vector serves as the queue: enter appends to it while the loop runs, so steps are
    // addressed by index and no reference to one is held across a call.
    for (std::size_t step = 0; step < steps.size(); ++step) {
        const Directory& directory = directories_[steps[step].directory];
        for (const auto& [name, child] : directory.subdirectories) {
            if (!onPath(step, child)) {
                enter(child, util::PathName::Join(steps[step].path, name), step);
            }
        }
    }
}

// Only a file that starts with an executable signature can be one, so the file utility is
// asked about no other. A file whose first bytes cannot be read is left to the utility.
bool RunningProcessChecks::MayBeExecutable(const std::string& path) const {
    // Reads no more than the longest known signature needs, whatever the size of the file.
    const util::RegularFileContent head = util::ReadRegularFileHead(path, formats_.LongestSignature());
    if (head.Ok()) {
        return formats_.HasExecutableSignature(head.bytes);
    }
    return head.status != util::RegularFileStatus::NOT_REGULAR;
}

// Searches the whole output, so an answer of several lines still counts. If the command fails, the
// file is taken as not executable and no error is recorded.
bool RunningProcessChecks::IsBinaryFile(const std::string& path) {
    const util::CommandDetails details("file -b " + util::ShellQuote(path));
    util::CommandResult result;
    if (!util::ExecuteCommand(details, result)) {
        LogInfo("Failed to Check binary file.");
        return false;
    }
    return DescribesExecutable(result.output);
}

bool RunningProcessChecks::IsProcessRunning(const std::vector<std::string>& binaries) {
    const std::size_t room = processTable_.CountPids();
    if (room < 1) {
        LogInfo("Failed to retrieve process list.");
        return false;
    }
    std::vector<platform::ProcessId> pids(room, 0);
    // Processes may start between the two calls, so the count is capped at the room provided: with
    // room for 400 and 410 reported, 400 are read.
    const std::size_t listed = std::min(processTable_.ListPids(pids), pids.size());
    if (listed < 1) {
        LogInfo("Error retrieving the PIDs.");
        return false;
    }
    const std::unordered_set<std::string> wanted(binaries.begin(), binaries.end());
    std::unordered_set<std::string> running;
    for (std::size_t i = 0; i < listed; ++i) {
        std::string path;
        // A process whose path can't be read, for example because it has ended, is passed over.
        if (processTable_.GetExecutablePath(pids[i], path) && !path.empty() && wanted.count(path) != 0) {
            running.insert(path);
        }
    }
    for (const std::string& binary : binaries) {
        // Several processes of one binary still give a single "Running", since the status is kept
        // by path.
        processStatus_[binary] = running.count(binary) != 0 ? STATUS_RUNNING : STATUS_STOPPED;
    }
    return true;
}

}  // namespace localhealthcheck::corehealth
