#include "util/SystemCalls.h"

#include <fcntl.h>
#include <limits.h>
#include <mach-o/dyld.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "util/AclEntryRule.h"

namespace util {

namespace {

bool SetCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// Reads what the rule needs of one entry; a part that cannot be read is taken at its worst.
AclEntry ReadAclEntry(acl_entry_t entry) {
    AclEntry facts;
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (::acl_get_tag_type(entry, &tag) == 0) {
        facts.kind = tag == ACL_EXTENDED_DENY    ? AclEntryKind::DENY
                     : tag == ACL_EXTENDED_ALLOW ? AclEntryKind::ALLOW
                                                 : AclEntryKind::UNKNOWN;
    }
    acl_flagset_t flags = nullptr;
    if (::acl_get_flagset_np(entry, &flags) == 0) {
        facts.inheritOnly = ::acl_get_flag_np(flags, ACL_ENTRY_ONLY_INHERIT) == 1;
    }
    acl_permset_t permissions = nullptr;
    if (::acl_get_permset(entry, &permissions) == 0) {
        const std::pair<acl_perm_t, unsigned> rights[] = {{ACL_ADD_FILE, aclright::ADD_FILE},
                                                          {ACL_ADD_SUBDIRECTORY, aclright::ADD_SUBDIRECTORY},
                                                          {ACL_DELETE_CHILD, aclright::DELETE_CHILD},
                                                          {ACL_DELETE, aclright::DELETE},
                                                          {ACL_WRITE_SECURITY, aclright::WRITE_SECURITY},
                                                          {ACL_CHANGE_OWNER, aclright::CHANGE_OWNER}};
        facts.rights = 0;
        for (const auto& [permission, right] : rights) {
            // -1 (not readable) counts as granted
            if (::acl_get_perm_np(permissions, permission) != 0) {
                facts.rights |= right;
            }
        }
    }
    return facts;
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
    if (errno == ENOTSUP || errno == EOPNOTSUPP) {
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
        return !AclReadFailureMeansNone(errno);
    }
    std::vector<AclEntry> entries;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 0; which = ACL_NEXT_ENTRY) {
        entries.push_back(ReadAclEntry(entry));
    }
    ::acl_free(acl);
    return AnyAclEntryAllowsChange(entries);
}

std::uint64_t CurrentThreadId() {
    std::uint64_t id = 0;
    ::pthread_threadid_np(nullptr, &id);
    return id;
}

// APFS has been seen to report holes where a file has data, so every byte is copied here.
off_t NextDataOffset(int, off_t offset, off_t) {
    return offset;
}

off_t NextHoleOffset(int, off_t, off_t size) {
    return size;
}

// fsync leaves the data in the drive's cache; F_FULLFSYNC asks the drive to write it out. Some
// file systems (network shares among them) refuse it, and there fsync is the best there is.
bool FlushToDisk(int fd) {
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return true;
    }
    if (errno != ENOTSUP && errno != EINVAL && errno != ENOTTY) {
        return false;
    }
    return ::fsync(fd) == 0;
}

short SpawnOnlyGivenDescriptorsFlags() {
    return POSIX_SPAWN_CLOEXEC_DEFAULT;
}

}  // namespace util
