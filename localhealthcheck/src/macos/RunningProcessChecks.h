#pragma once

#include <cstddef>
#include <map>
#include <optional>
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

    // Appends every Mach-O executable below folder to binaries, under every path that
    // leads to it (up to MAX_PATHS_PER_DIRECTORY paths a directory), following links to
    // directories only where they lead inside the agent's application bundle (for a folder
    // in it) or inside folder (for any other). Each directory is walked once and each file
    // examined once, however many links lead to them. Folders whose absolute path is in
    // visited are not searched again.
    void FindBinariesRecursive(const std::string& folder, std::vector<std::string>& binaries,
                               std::unordered_set<std::string>& visited);
    // Asks the file utility whether the file is a Mach-O executable.
    bool IsBinaryFile(const std::string& path);
    // Fills the status table from the process table. False when it cannot be read.
    bool IsProcessRunning(const std::vector<std::string>& binaries);

    // A directory reached by more paths than this is listed under the first ones only: a
    // few links cannot make the list grow without bound (links two to a level, twenty
    // levels deep, are a million paths).
    static constexpr std::size_t MAX_PATHS_PER_DIRECTORY = 32;

private:
    using DirectoryId = healthcommon::DirectoryWalker::DirectoryId;
    using FileId = std::pair<unsigned long long, unsigned long long>;  // device and inode

    // A file that may be an executable, and once asked, whether it is one.
    struct Candidate {
        std::string path;
        std::optional<bool> binary;
    };
    // A file met in a directory: its name there, or for a link the path it resolves to.
    struct FileEntry {
        std::string name;
        bool resolved;
        std::size_t candidate;
    };
    // What one walk of a directory found: its files and the directories its entries lead to.
    struct Directory {
        std::vector<FileEntry> files;
        std::vector<std::pair<std::string, std::size_t>> subdirectories;
        std::size_t timesListed = 0;
    };
    // A directory the listing starts from, and the path it is listed under.
    struct ListingRoot {
        std::string path;
        std::size_t directory;
    };

    // The index of the directory with that identity; true when it is new.
    std::pair<std::size_t, bool> DirectoryFor(const DirectoryId& identity);
    // Notes one entry of the directory parent; the directory to walk next, if any.
    std::optional<DirectoryId> Examine(const DirectoryId& parent, const std::string& entryPath,
                                       const healthcommon::FolderBoundary& boundary, std::vector<ListingRoot>& roots);
    // The candidate index of the file, examined once per distinct file; NOT_A_CANDIDATE
    // when its first bytes carry no executable signature.
    std::size_t CandidateFor(const std::string& path, const FileId& identity);
    // False when the file's first bytes carry no executable signature.
    bool MayBeExecutable(const std::string& path) const;
    // Asks the file utility about every candidate not asked yet, many files a call.
    void AnswerCandidates();
    // Asks the file utility about the candidates in one call.
    void AnswerBatch(const std::vector<Candidate*>& batch);
    // Appends the executables below the root under every path that leads to them.
    void ListBinaries(const ListingRoot& root, std::vector<std::string>& binaries,
                      std::unordered_set<std::string>& visited);
    // The folder whose inside links of folder may lead to.
    std::string LinkBoundaryOf(const std::string& folder) const;

    static constexpr std::size_t NOT_A_CANDIDATE = static_cast<std::size_t>(-1);
    // One call's files: few enough that the command line stays far below the smallest
    // argument size a Mac allows (256 KiB) and the answers below the output cap.
    static constexpr std::size_t MAX_FILES_PER_CALL = 500;
    static constexpr std::size_t MAX_ARGUMENT_BYTES_PER_CALL = 64 * 1024;

    std::map<std::string, std::string> processStatus_;
    std::vector<healthcommon::ErrorContext> errorMsgs_;
    const healthcommon::ToolConfig& config_;
    const platform::ProcessTable& processTable_;
    const platform::ExecutableFormats& formats_;
    std::string appToolsDir_;
    std::vector<Directory> directories_;
    std::map<DirectoryId, std::size_t> directoryIndex_;
    std::vector<Candidate> candidates_;
    std::map<FileId, std::size_t> candidateIndex_;
    std::set<FileId> skippedLinks_;  // links out of the searched folder, logged once each
    bool pathLimitLogged_ = false;
};

}  // namespace localhealthcheck::corehealth
