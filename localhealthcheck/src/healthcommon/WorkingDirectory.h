#pragma once

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace localhealthcheck::healthcommon {

// The run's working directory, opened, checked and locked. A root tool must not work in a
// directory someone else controls: it is used only when it is a real directory (not a
// link), owned by root or by the user running the tool, and not writable by group or
// others. One run at a time per directory: an advisory lock on the directory itself (no
// entry of its own) is held until this object is destroyed.
class WorkingDirectory {
public:
    enum class Outcome {
        READY,            // checked and locked
        NOT_A_DIRECTORY,  // something else, or a link, stands at the path
        NOT_TRUSTED,      // wrong owner or writable by others; Problem() tells which
        IN_USE,           // another run holds the lock
    };

    // The flock(2) call, replaceable so that tests can make it fail.
    using LockCall = std::function<int(int fd, int operation)>;

    explicit WorkingDirectory(std::string path, LockCall lockCall = ::flock);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    // Creates the directory owner-only when it is missing (one level: its parent must
    // exist), then opens, checks and locks it without waiting. A lock the file system
    // refuses for any reason but another holder is done without (LockProblem()). Throws
    // std::system_error when the directory can be neither created nor opened.
    Outcome Open();

    // Why a directory is not to be trusted by a tool running as effectiveUid; empty when
    // it is. info is what lstat or fstat says about the directory.
    static std::string TrustProblem(const struct stat& info, uid_t effectiveUid);

    const std::string& Path() const { return path_; }
    // The open directory (valid after Open() returned READY), for working inside it
    // without resolving its path again.
    int Descriptor() const { return fd_; }
    const std::string& Problem() const { return problem_; }
    // Why the directory is used without the lock (a file system without locks); empty when
    // the lock is held.
    const std::string& LockProblem() const { return lockProblem_; }

private:
    std::string path_;
    std::string problem_;
    std::string lockProblem_;
    LockCall lockCall_;
    int fd_ = -1;
};

}  // namespace localhealthcheck::healthcommon
