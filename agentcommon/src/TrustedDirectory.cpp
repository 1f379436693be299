/*
 * Opens the directory that holds a given path, making sure that other users cannot swap what lies
 * on the way. OpenParentOf walks from "/" one name at a time: pending holds the names still to
 * resolve, chain the directories already open, and each lookup is relative to the last open
 * descriptor. Links are expanded by hand into pending, so their targets go through the same
 * checks. The last name is returned without being looked up.
 */
#include "util/TrustedDirectory.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "util/PathName.h"
#include "util/StrError.h"
#include "util/SystemCalls.h"

namespace util {

namespace {

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

using Result = TrustedDirectory::Result;
using Outcome = TrustedDirectory::Outcome;

// One directory of the chain, open.
struct Level {
    std::string path;
    FileDescriptor fd;
    struct stat info;
};

// Puts the names of path, in order, before what is pending; empty names and "." go.
void PrependNames(const std::string& path, std::deque<std::string>& pending) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string name = path.substr(start, end - start);
        // ".." stays, because where it leads depends on the links resolved before it: "/a//./../b"
        // gives a, .., b.
        if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    // With x pending, a link target "p/q" makes the order p, q, x.
    pending.insert(pending.begin(), names.begin(), names.end());
}

Result NotTrusted(const std::string& component, const std::string& problem) {
    Result result;
    result.outcome = Outcome::NOT_TRUSTED;
    result.reason = component + " " + problem;
    return result;
}

Result Unreachable(const std::string& component, int error) {
    Result result;
    result.outcome = Outcome::UNREACHABLE;
    result.error = error;
    result.reason = component + ": " + util::strerror(error);
    return result;
}

// On false, errno is that of the call that failed, and the callers report it.
bool OpenLevel(int dirFd, const std::string& name, const std::string& path, Level& level) {
    level.path = path;
    level.fd.Reset(::openat(dirFd, name.c_str(), DIRECTORY_FLAGS));
    return level.fd.Get() >= 0 && ::fstat(level.fd.Get(), &level.info) == 0;
}

bool ReadLink(int dirFd, const std::string& name, std::string& target) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlinkat(dirFd, name.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
        return false;
    }
    // readlinkat cuts a long target without an error, so a full buffer is taken as too long.
    if (static_cast<std::size_t>(length) >= buffer.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (length == 0) {
        errno = ENOENT;  // as the kernel has an empty link lead nowhere
        return false;
    }
    target.assign(buffer.data(), static_cast<std::size_t>(length));
    return true;
}

// The directory part of path as an absolute path, and its last name.
bool Split(const std::string& path, std::string& directory, std::string& name) {
    std::string trimmed = path;
    // Lets "/a/b/" be split like "/a/b"; a lone "/" is kept.
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    name = PathName::BaseName(trimmed);
    directory = PathName::Parent(trimmed);
    // A relative path gets the working directory in front, so the walk can start at the root for
    // it as well.
    if (directory[0] != '/') {
        const std::unique_ptr<char, decltype(&std::free)> current(::getcwd(nullptr, 0), &std::free);
        if (!current) {
            return false;
        }
        directory = PathName::Join(current.get(), directory);
    }
    return true;
}

}  // namespace

bool TrustedDirectory::OwnerTrusted(const struct stat& info, uid_t effectiveUid) {
    return info.st_uid == 0 || info.st_uid == effectiveUid;
}

// Returns an empty string when nothing is wrong. nextOwnerTrusted tells whether the entry to be
// used inside this directory belongs to root or the effective user.
std::string TrustedDirectory::TrustProblem(const struct stat& info, uid_t effectiveUid, bool nextOwnerTrusted) {
    if (!S_ISDIR(info.st_mode)) {
        return "not a directory";
    }
    if (!OwnerTrusted(info, effectiveUid)) {
        return "owned by user " + std::to_string(info.st_uid);
    }
    const bool sticky = (info.st_mode & S_ISVTX) != 0;
    // In a sticky directory only the owner of an entry, the directory's owner or root may rename
    // or remove it. So mode 1777 passes when the next entry has a trusted owner, while 0777 fails
    // regardless.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(sticky && nextOwnerTrusted)) {
        return "writable by group or others";
    }
    return {};
}

// Every directory of the chain, and the one the caller works in, is judged here, and only here.
std::string TrustedDirectory::Problem(int fd, const struct stat& info, uid_t effectiveUid, bool nextOwnerTrusted) {
    std::string problem = TrustProblem(info, effectiveUid, nextOwnerTrusted);
    if (problem.empty() && HasAllowingAcl(fd)) {
        problem = ACL_PROBLEM;
    }
    return problem;
}

TrustedDirectory::Result TrustedDirectory::OpenParentOf(const std::string& path, Entry entry, uid_t effectiveUid) {
    std::string directory;
    std::string lastName;
    if (!Split(path, directory, lastName)) {
        return Unreachable(".", errno);
    }
    // Such a path names no entry of a parent directory.
    if (lastName.empty() || lastName == "." || lastName == "..") {
        return Unreachable(path, EINVAL);
    }
    // The root stays at the bottom and is never popped, so chain.back() is valid throughout.
    std::vector<Level> chain(1);
    if (!OpenLevel(AT_FDCWD, "/", "/", chain.back())) {
        return Unreachable("/", errno);
    }
    std::deque<std::string> pending;
    PrependNames(directory, pending);
    int linksFollowed = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        if (name == "..") {
            // The parent is the descriptor already held, not a new lookup. At the root, ".." stays
            // where it is.
            if (chain.size() > 1) {
                chain.pop_back();
            }
            continue;
        }
        // This refers into chain, so it must not be used once chain has been resized or extended
        // below.
        const Level& here = chain.back();
        const std::string next = PathName::Join(here.path, name);
        struct stat entryInfo = {};
        if (::fstatat(here.fd.Get(), name.c_str(), &entryInfo, AT_SYMLINK_NOFOLLOW) != 0) {
            return Unreachable(next, errno);
        }
        if (S_ISLNK(entryInfo.st_mode)) {
            // Also justifies the true passed to Problem below: the sticky bit protects the link
            // only from those who do not own it.
            if (!OwnerTrusted(entryInfo, effectiveUid)) {
                return NotTrusted(next, "is a link owned by user " + std::to_string(entryInfo.st_uid));
            }
            // Nobody else may replace the link either.
            const std::string problem = Problem(here.fd.Get(), here.info, effectiveUid, true);
            if (!problem.empty()) {
                return NotTrusted(here.path, problem);
            }
            std::string target;
            // Ends cycles such as a link to itself. The count covers the whole walk, not one link.
            if (++linksFollowed > MAX_LINKS) {
                return Unreachable(next, ELOOP);
            }
            if (!ReadLink(here.fd.Get(), name, target)) {
                return Unreachable(next, errno);
            }
            // An absolute target starts over at the root; a relative one goes on from the
            // directory holding the link. With c pending, /a/l pointing to "../b" leads to /b/c.
            if (target[0] == '/') {
                chain.resize(1);
            }
            PrependNames(target, pending);
            continue;
        }
        Level level;
        // A link put in place since it was looked at fails here (ELOOP), as does anything but a directory.
        if (!OpenLevel(here.fd.Get(), name, next, level)) {
            return Unreachable(next, errno);
        }
        // A stranger's directory is named as such, not as what makes its parent's sticky bit
        // insufficient.
        const bool nextTrusted = OwnerTrusted(level.info, effectiveUid);
        // The parent is judged only now, since its sticky bit counts only once the next owner is
        // known. The new level gets its turn at the next step or after the loop.
        const std::string problem = nextTrusted ? Problem(here.fd.Get(), here.info, effectiveUid, true)
                                                : Problem(level.fd.Get(), level.info, effectiveUid, true);
        if (!problem.empty()) {
            return NotTrusted(nextTrusted ? here.path : next, problem);
        }
        chain.push_back(std::move(level));
    }
    Level& last = chain.back();
    // No next entry has been examined here, so the caller's word stands in: with Entry::OWN a
    // sticky shared directory such as /tmp is accepted, otherwise it is refused.
    const std::string problem = Problem(last.fd.Get(), last.info, effectiveUid, entry == Entry::OWN);
    if (!problem.empty()) {
        return NotTrusted(last.path, problem);
    }
    Result result;
    result.outcome = Outcome::TRUSTED;
    // The descriptor stays on the directory that was checked, even if the path text later leads
    // elsewhere.
    result.directory = std::move(last.fd);
    result.path = last.path;
    result.name = lastName;
    return result;
}

}  // namespace util
