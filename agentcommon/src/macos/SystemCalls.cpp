#include "util/SystemCalls.h"

#include <fcntl.h>
#include <limits.h>
#include <mach-o/dyld.h>
#include <pthread.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace util {

namespace {

bool SetCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace

// There is no pipe2 here. Commands are started from one thread only, so no other thread can
// spawn a child between pipe() and fcntl() and pass it the ends.
bool OpenPipe(int fds[2]) {
    int opened[2];
    if (::pipe(opened) != 0) {
        return false;
    }
    if (!SetCloseOnExec(opened[0]) || !SetCloseOnExec(opened[1])) {
        const int error = errno;
        ::close(opened[0]);
        ::close(opened[1]);
        errno = error;
        return false;
    }
    fds[0] = opened[0];
    fds[1] = opened[1];
    return true;
}

void NameCurrentThread(const std::string& name) {
    ::pthread_setname_np(name.c_str());
}

timespec ModificationTime(const struct stat& info) {
    return info.st_mtimespec;
}

timespec ChangeTime(const struct stat& info) {
    return info.st_ctimespec;
}

int RenameNoReplace(int fromDirFd, const char* from, int toDirFd, const char* to) {
    if (::renameatx_np(fromDirFd, from, toDirFd, to, RENAME_EXCL) == 0) {
        return 0;
    }
    if (errno == ENOTSUP) {
        errno = ENOSYS;  // a file system without exclusive rename
    }
    return -1;
}

// _NSGetExecutablePath may name the program through links or "..": resolved, it reads as the
// canonical path the Linux build gets from the proc file system.
bool OwnExecutablePath(std::string& path) {
    std::uint32_t size = 0;
    ::_NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (size == 0 || ::_NSGetExecutablePath(buffer.data(), &size) != 0) {
        return false;
    }
    char resolved[PATH_MAX];
    if (::realpath(buffer.data(), resolved) == nullptr) {
        return false;
    }
    path = resolved;
    return !path.empty();
}

bool HasAllowingAcl(int fd) {
    acl_t acl = ::acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
    if (acl == nullptr) {
        return false;
    }
    bool allows = false;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; !allows && ::acl_get_entry(acl, which, &entry) == 0; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        // An entry whose kind cannot be read counts as one that allows.
        allows = ::acl_get_tag_type(entry, &tag) != 0 || tag != ACL_EXTENDED_DENY;
    }
    ::acl_free(acl);
    return allows;
}

}  // namespace util
