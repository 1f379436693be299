#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/ProcessTable.h"
#include "platform/standins/ProcfsParsing.h"
#include "util/RegularFile.h"

namespace platform {

namespace {

const std::string PROC_ROOT = "/proc";
// Room left in a process count for processes that start before the list is taken.
constexpr std::size_t PID_COUNT_SLACK = 32;
constexpr std::size_t MAX_PROC_FILE_BYTES = 64 * 1024;

bool ReadProcFile(const std::string& path, std::string& text) {
    util::RegularFileContent content = util::ReadRegularFileHead(path, MAX_PROC_FILE_BYTES);
    if (!content.Ok()) {
        errno = content.error;
        return false;
    }
    text.swap(content.bytes);
    return true;
}

bool ReadLink(const std::string& path, std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    // readlink cuts a long target without saying so and adds no terminator, so a completely filled
    // buffer counts as a failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return false;
    }
    target.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

std::string ProcPath(ProcessId pid, const char* entry) {
    return PROC_ROOT + "/" + std::to_string(pid) + "/" + entry;
}

// Calls visit(pid) for every process directory of /proc until it returns false.
template <typename Visitor>
bool ForEachPid(Visitor visit) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(PROC_ROOT.c_str()), ::closedir);
    if (!dir) {
        return false;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        ProcessId pid = 0;
        // Entries that are not process ids, such as "self", are skipped without calling visit.
        if (procfs::ParsePidEntryName(entry->d_name, pid) && !visit(pid)) {
            break;
        }
    }
    return true;
}

// Answers from the proc file system of the running kernel.
class LinuxProcessTable : public ProcessTable {
public:
    std::size_t CountPids() const override {
        std::size_t count = 0;
        const bool listed = ForEachPid([&count](ProcessId) {
            ++count;
            return true;
        });
        // A count of 0 gets no slack, since 32 would hide that the table could not be read.
        return listed && count > 0 ? count + PID_COUNT_SLACK : 0;
    }

    std::size_t ListPids(std::vector<ProcessId>& pids) const override {
        std::size_t written = 0;
        ForEachPid([&](ProcessId pid) {
            // Stops the walk once the vector is full; when fewer are found, the elements past the
            // returned count keep their old values.
            if (written == pids.size()) {
                return false;
            }
            pids[written++] = pid;
            return true;
        });
        return written;
    }

    bool GetName(ProcessId pid, std::string& name) const override {
        std::string comm;
        if (pid <= 0 || !ReadProcFile(ProcPath(pid, "comm"), comm)) {
            return false;
        }
        std::string exeTarget;
        // Failure is tolerated: kernel threads have no executable, and an empty target makes
        // FullProcessName use the kernel name.
        ReadLink(ProcPath(pid, "exe"), exeTarget);
        std::string fullName = procfs::FullProcessName(comm, exeTarget);
        if (fullName.empty()) {
            return false;
        }
        name.swap(fullName);
        return true;
    }

    bool GetExecutablePath(ProcessId pid, std::string& path) const override {
        return pid > 0 && ReadLink(ProcPath(pid, "exe"), path);
    }

    bool GetTaskInfo(ProcessId pid, TaskInfo& info) const override {
        std::string stat;
        if (pid <= 0) {
            // No system call has run for such an id, so errno must be set by hand.
            errno = ESRCH;
            return false;
        }
        if (!ReadProcFile(ProcPath(pid, "stat"), stat)) {
            return false;
        }
        if (!procfs::ParseStat(stat, ::sysconf(_SC_CLK_TCK), ::sysconf(_SC_PAGESIZE), info)) {
            errno = EINVAL;
            return false;
        }
        return true;
    }
};

}  // namespace

const ProcessTable& ProcessTable::System() {
    static const LinuxProcessTable table;
    return table;
}

}  // namespace platform
