#include "healthcommon/WorkingDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "util/StrError.h"
#include "util/SystemCalls.h"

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

WorkingDirectory::Outcome WorkingDirectory::NotTrusted(const util::TrustedDirectory& parent) {
    problem_ = parent.ProblemComponent() + " " + parent.Problem();
    return Outcome::NOT_TRUSTED;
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

WorkingDirectory::Outcome WorkingDirectory::Open() {
    std::string trimmed = path_;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const std::size_t slash = trimmed.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);

    // Everything from "/" down to the parent is checked before anything is made in it.
    std::string resolvedParent;
    util::TrustedDirectory parent;
    if (!util::TrustedDirectory::Resolve(parentPath, resolvedParent) || !parent.Open(resolvedParent)) {
        if (parent.Error() != 0) {
            errno = parent.Error();
        }
        if (!parent.Problem().empty()) {
            return NotTrusted(parent);
        }
        ThrowSystemError("Cannot create directory " + path_);
    }
    // What is made here is the run's own, so a sticky parent is good enough for now; whether
    // it is for what stands there is decided once that has been opened.
    if (!parent.CheckLast(true)) {
        return NotTrusted(parent);
    }
    bool created = false;
    if (::mkdirat(parent.Descriptor(), name.c_str(), OWNER_ONLY_DIRECTORY) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        ThrowSystemError("Cannot create directory " + path_);
    }
    // O_NOFOLLOW: a link at the path is refused, not followed; O_NONBLOCK: a FIFO there never
    // holds the run. The checks below are made on the descriptor, so the directory checked
    // is the directory used.
    const int fd =
        ::openat(parent.Descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            return Outcome::NOT_A_DIRECTORY;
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
    problem_ = util::TrustedDirectory::TrustProblem(info, parent.EffectiveUid(), false);
    if (problem_.empty() && util::HasAllowingAcl(fd_.Get())) {
        problem_ = util::TrustedDirectory::ACL_PROBLEM;
    }
    if (!problem_.empty()) {
        return Outcome::NOT_TRUSTED;
    }
    if (!parent.CheckLast(util::TrustedDirectory::OwnerTrusted(info, parent.EffectiveUid()))) {
        return NotTrusted(parent);
    }
    checkedPath_ = (parent.Path() == "/" ? "" : parent.Path()) + "/" + name;
    if (lockCall_(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return Outcome::IN_USE;
        }
        lockProblem_ = util::strerror(errno);
    }
    return Outcome::READY;
}

}  // namespace localhealthcheck::healthcommon
