#include "healthcommon/WorkingDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "util/PathName.h"
#include "util/StrError.h"
#include "util/TrustedDirectory.h"

namespace localhealthcheck::healthcommon {

namespace {

constexpr mode_t OWNER_ONLY_DIRECTORY = S_IRWXU;

[[noreturn]] void ThrowSystemError(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

WorkingDirectory::WorkingDirectory(std::string path, LockCall lockCall)
    : path_(std::move(path)), lockCall_(std::move(lockCall)) {}

WorkingDirectory::~WorkingDirectory() = default;

std::string WorkingDirectory::OwnName(const std::string& sharedName) const {
    return lockProblem_.empty() ? sharedName : sharedName + "." + std::to_string(::getpid());
}

bool WorkingDirectory::RemoveFile(const std::string& name) const {
    if (::unlinkat(fd_.Get(), name.c_str(), 0) == 0) {
        return true;
    }
    // A read-only file system refuses even to remove what is not there.
    const int error = errno;
    struct stat info = {};
    if (::fstatat(fd_.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        return true;
    }
    errno = error;
    return false;
}

WorkingDirectory::Result WorkingDirectory::Open() {
    // Everything from "/" down to the parent is checked before anything is made in it. What
    // is made here is the run's own, so a sticky parent is good enough when what stands there
    // is owned by root or this user, which is checked once it has been opened.
    const util::TrustedDirectory::Result parent =
        util::TrustedDirectory::OpenParentOf(path_, util::TrustedDirectory::Entry::OWN);
    if (parent.outcome == util::TrustedDirectory::Outcome::NOT_TRUSTED) {
        return {Outcome::NOT_TRUSTED, parent.reason};
    }
    if (parent.outcome != util::TrustedDirectory::Outcome::TRUSTED) {
        errno = parent.error;
        ThrowSystemError("Cannot create directory " + path_);
    }
    const std::string& name = parent.name;
    bool created = false;
    if (::mkdirat(parent.directory.Get(), name.c_str(), OWNER_ONLY_DIRECTORY) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        ThrowSystemError("Cannot create directory " + path_);
    }
    // O_NOFOLLOW: a link at the path is refused, not followed; O_NONBLOCK: a FIFO there never
    // holds the run. The checks below are made on the descriptor, so the directory checked
    // is the directory used.
    const int fd =
        ::openat(parent.directory.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            return {Outcome::NOT_A_DIRECTORY, {}};
        }
        ThrowSystemError("Cannot open directory " + path_);
    }
    fd_.Reset(fd);
    // The umask may have taken bits away from a directory made here; it is exactly 0700.
    if (created && ::fchmod(fd_.Get(), OWNER_ONLY_DIRECTORY) != 0) {
        ThrowSystemError("Cannot set the mode of " + path_);
    }
    struct stat info = {};
    if (::fstat(fd_.Get(), &info) != 0) {
        ThrowSystemError("Cannot examine directory " + path_);
    }
    std::string problem = util::TrustedDirectory::Problem(fd_.Get(), info, ::geteuid(), false);
    if (!problem.empty()) {
        return {Outcome::NOT_TRUSTED, std::move(problem)};
    }
    checkedPath_ = util::PathName::Join(parent.path, name);
    if (lockCall_(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return {Outcome::IN_USE, {}};
        }
        lockProblem_ = util::strerror(errno);
    }
    return {Outcome::READY, {}};
}

}  // namespace localhealthcheck::healthcommon
