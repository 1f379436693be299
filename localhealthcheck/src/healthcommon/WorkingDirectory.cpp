#include "healthcommon/WorkingDirectory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "util/SystemCalls.h"

namespace localhealthcheck::healthcommon {

namespace {

constexpr mode_t OWNER_ONLY_DIRECTORY = S_IRWXU;

[[noreturn]] void ThrowSystemError(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

WorkingDirectory::WorkingDirectory(std::string path) : path_(std::move(path)) {}

WorkingDirectory::~WorkingDirectory() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

std::string WorkingDirectory::TrustProblem(const struct stat& info, uid_t effectiveUid) {
    if (!S_ISDIR(info.st_mode)) {
        return "not a directory";
    }
    if (info.st_uid != 0 && info.st_uid != effectiveUid) {
        return "owned by user " + std::to_string(info.st_uid);
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by group or others";
    }
    return {};
}

WorkingDirectory::Outcome WorkingDirectory::Open() {
    bool created = false;
    if (::mkdir(path_.c_str(), OWNER_ONLY_DIRECTORY) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        ThrowSystemError("Cannot create directory " + path_);
    }
    // O_NOFOLLOW: a link at the path is refused, not followed; O_NONBLOCK: a FIFO there never
    // holds the run. The checks below are made on the descriptor, so the directory checked
    // is the directory used.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            return Outcome::NOT_A_DIRECTORY;
        }
        ThrowSystemError("Cannot open directory " + path_);
    }
    fd_ = fd;
    // The umask may have taken bits away from a directory made here; it is exactly 0700.
    if (created && ::fchmod(fd_, OWNER_ONLY_DIRECTORY) != 0) {
        ThrowSystemError("Cannot set the mode of " + path_);
    }
    struct stat info = {};
    if (::fstat(fd_, &info) != 0) {
        ThrowSystemError("Cannot examine directory " + path_);
    }
    problem_ = TrustProblem(info, ::geteuid());
    if (problem_.empty() && util::HasExtendedAcl(fd_)) {
        problem_ = "carries an extended access control list";
    }
    if (!problem_.empty()) {
        return Outcome::NOT_TRUSTED;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return Outcome::IN_USE;
        }
        ThrowSystemError("Cannot lock directory " + path_);
    }
    return Outcome::READY;
}

}  // namespace localhealthcheck::healthcommon
