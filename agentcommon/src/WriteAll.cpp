/*
 * Writes a whole buffer, going on after short writes and EINTR: if 5 of 8 bytes are taken, the
 * next call gets the other 3.
 */
#include "util/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace util {

bool WriteAll(int fd, const void* data, std::size_t size, const WriteCall& write) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, next, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                // A write of 0 sets no errno, so the caller is given one.
                errno = ENOSPC;
            }
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace util
