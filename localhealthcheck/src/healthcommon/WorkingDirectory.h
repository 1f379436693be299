#pragma once

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "util/FileDescriptor.h"

namespace localhealthcheck::healthcommon {

// The run's working directory, opened, checked and locked. A root tool must not work in a
// directory someone else controls: it is used only when it is a real directory (not a
// link), owned by root or by the user running the tool, not writable by group or others,
// and every directory and link above it passes the same check (util::TrustedDirectory), so
// that nobody else can swap it for another after the check. One run at a time per directory:
// an advisory lock on the directory itself (no entry of its own) is held until this object
// is destroyed.
class WorkingDirectory {
public:
    enum class Outcome {
        READY,            // checked and locked
        NOT_A_DIRECTORY,  // something else, or a link, stands at the path
        NOT_TRUSTED,      // it or a directory above it has the wrong owner or is writable by others
        IN_USE,           // another run holds the lock
    };
    struct Result {
        Outcome outcome = Outcome::NOT_A_DIRECTORY;
        std::string reason;  // when NOT_TRUSTED: which directory, and what is wrong with it
    };

    // The flock(2) call, replaceable so that tests can make it fail.
    using LockCall = std::function<int(int fd, int operation)>;

    explicit WorkingDirectory(std::string path, LockCall lockCall = ::flock);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    // Checks the directories above it, creates the directory owner-only when it is missing
    // (one level: its parent must exist), then opens, checks and locks it without waiting. A
    // lock the file system refuses for any reason but another holder is done without
    // (LockProblem()). Throws std::system_error when the directory can be neither created
    // nor opened.
    Result Open();

    const std::string& Path() const { return path_; }
    // The path as checked from "/" (links resolved): the one path to give a library that
    // works inside the directory (valid after Open() returned READY).
    const std::string& CheckedPath() const { return checkedPath_; }
    // The open directory (valid after Open() returned READY), for working inside it
    // without resolving its path again.
    int Descriptor() const { return fd_.Get(); }
    // Why the directory is used without the lock (a file system without locks); empty when
    // the lock is held.
    const std::string& LockProblem() const { return lockProblem_; }

    // The name this run gives a file of its own that every run would otherwise name alike:
    // sharedName itself while the lock is held; without the lock, sharedName followed by "."
    // and the process id, so that runs at the same time do not work on one file.
    std::string OwnName(const std::string& sharedName) const;

    // Removes the file `name` of the directory, when there is one; false with errno set when
    // it stays.
    bool RemoveFile(const std::string& name) const;

private:
    std::string path_;
    std::string checkedPath_;
    std::string lockProblem_;
    LockCall lockCall_;
    util::FileDescriptor fd_{-1};  // closing it releases the lock
};

}  // namespace localhealthcheck::healthcommon
