/*
 * Wraps the calls that differ between systems, in their Linux form. Most pass straight through to
 * the kernel or C library; the two offset helpers also clamp to the given size and fall back to
 * treating bytes as data.
 */
#include "util/SystemCalls.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace util {

bool OpenPipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

void NameCurrentThread(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.c_str());
}

timespec ModificationTime(const struct stat& info) {
    return info.st_mtim;
}

timespec ChangeTime(const struct stat& info) {
    return info.st_ctim;
}

int RenameNoReplace(int fromDirFd, const char* from, int toDirFd, const char* to) {
#ifdef RENAME_NOREPLACE
    return ::renameat2(fromDirFd, from, toDirFd, to, RENAME_NOREPLACE);
#else
    (void)fromDirFd, (void)from, (void)toDirFd, (void)to;
    // Without the flag in the headers, ENOSYS tells the caller that the operation is not
    // available, not that the target exists.
    errno = ENOSYS;
    return -1;
#endif
}

bool OwnExecutablePath(std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink neither terminates nor reports a cut, so a full buffer counts as failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return false;
    }
    path.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

// The trust checks here rest on the mode bits alone, as they always have on this system.
bool HasAllowingAcl(int) {
    return false;
}

std::uint64_t CurrentThreadId() {
    return static_cast<std::uint64_t>(::gettid());
}

off_t NextDataOffset(int fd, off_t offset, off_t size) {
    const off_t data = ::lseek(fd, offset, SEEK_DATA);
    if (data >= 0) {
        return std::min(data, size);
    }
    // ENXIO means no data follows, so the rest is a hole. After other errors, such as an
    // unsupported SEEK_DATA, offset itself counts as data and gets copied.
    return errno == ENXIO ? size : offset;
}

off_t NextHoleOffset(int fd, off_t offset, off_t size) {
    const off_t hole = ::lseek(fd, offset, SEEK_HOLE);
    // If no hole can be found, everything up to size is treated as data.
    return hole >= 0 ? std::min(hole, size) : size;
}

bool FlushToDisk(int fd) {
    return ::fsync(fd) == 0;
}

short SpawnOnlyGivenDescriptorsFlags() {
    return 0;
}

}  // namespace util
