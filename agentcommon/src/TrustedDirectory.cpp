#include "util/TrustedDirectory.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "util/SystemCalls.h"

namespace util {

namespace {

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

TrustedDirectory::TrustedDirectory(uid_t effectiveUid) : effectiveUid_(effectiveUid) {}

TrustedDirectory::~TrustedDirectory() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool TrustedDirectory::OwnerTrusted(const struct stat& info, uid_t effectiveUid) {
    return info.st_uid == 0 || info.st_uid == effectiveUid;
}

std::string TrustedDirectory::TrustProblem(const struct stat& info, uid_t effectiveUid, bool nextOwnerTrusted) {
    if (!S_ISDIR(info.st_mode)) {
        return "not a directory";
    }
    if (!OwnerTrusted(info, effectiveUid)) {
        return "owned by user " + std::to_string(info.st_uid);
    }
    const bool sticky = (info.st_mode & S_ISVTX) != 0;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(sticky && nextOwnerTrusted)) {
        return "writable by group or others";
    }
    return {};
}

bool TrustedDirectory::Resolve(const std::string& path, std::string& resolved) {
    const std::unique_ptr<char, decltype(&std::free)> absolute(::realpath(path.c_str(), nullptr), &std::free);
    if (!absolute) {
        return false;
    }
    resolved = absolute.get();
    return true;
}

// Every directory of the chain is judged here, and only here.
bool TrustedDirectory::Check(const std::string& component, int fd, const struct stat& info, bool nextOwnerTrusted) {
    problem_ = TrustProblem(info, effectiveUid_, nextOwnerTrusted);
    if (problem_.empty() && HasAllowingAcl(fd)) {
        problem_ = ACL_PROBLEM;
    }
    if (problem_.empty()) {
        return true;
    }
    problemComponent_ = component;
    return false;
}

bool TrustedDirectory::Fail(const std::string& component) {
    error_ = errno;
    problemComponent_ = component;
    return false;
}

bool TrustedDirectory::Open(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath[0] != '/') {
        errno = EINVAL;
        return Fail(absolutePath);
    }
    std::string component = "/";
    fd_ = ::open("/", DIRECTORY_FLAGS);
    if (fd_ < 0 || ::fstat(fd_, &info_) != 0) {
        return Fail(component);
    }
    std::size_t start = 1;
    while (start < absolutePath.size()) {
        std::size_t end = absolutePath.find('/', start);
        if (end == std::string::npos) {
            end = absolutePath.size();
        }
        const std::string name = absolutePath.substr(start, end - start);
        start = end + 1;
        if (name.empty()) {
            continue;
        }
        const std::string next = (component == "/" ? component : component + "/") + name;
        const int nextFd = ::openat(fd_, name.c_str(), DIRECTORY_FLAGS);
        struct stat nextInfo = {};
        if (nextFd < 0 || ::fstat(nextFd, &nextInfo) != 0) {
            const int error = errno;
            if (nextFd >= 0) {
                ::close(nextFd);
            }
            errno = error;
            return Fail(next);
        }
        // A stranger's directory is named as such, not as what makes its parent's sticky
        // bit insufficient.
        const bool trusted = OwnerTrusted(nextInfo, effectiveUid_) ? Check(component, fd_, info_, true)
                                                                   : Check(next, nextFd, nextInfo, true);
        ::close(fd_);
        fd_ = nextFd;
        info_ = nextInfo;
        if (!trusted) {
            return false;
        }
        component = next;
    }
    path_ = component;
    return true;
}

bool TrustedDirectory::CheckLast(bool nextOwnerTrusted) {
    return fd_ >= 0 && Check(path_, fd_, info_, nextOwnerTrusted);
}

}  // namespace util
