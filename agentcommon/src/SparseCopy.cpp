#include "util/SparseCopy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/SystemCalls.h"
#include "util/WriteAll.h"

namespace util {

namespace {

constexpr std::size_t COPY_BUFFER_BYTES = 64 * 1024;

bool CopyRange(int sourceFd, int targetFd, off_t from, off_t to, std::vector<char>& buffer) {
    off_t offset = from;
    while (offset < to) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<off_t>(to - offset, buffer.size()));
        const ssize_t got = ::pread(sourceFd, buffer.data(), wanted, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        // The source ended early. This is no failure: the later ftruncate still gives the copy its
        // full size, and the missing part reads as zeros.
        if (got == 0) {
            break;
        }
        if (::lseek(targetFd, offset, SEEK_SET) < 0 ||
            !WriteAll(targetFd, buffer.data(), static_cast<std::size_t>(got))) {
            return false;
        }
        offset += got;
    }
    return true;
}

}  // namespace

bool CopySparse(int sourceFd, off_t size, int dirFd, const std::string& name) {
    const FileDescriptor copy = CreateOwnerOnlyFile(dirFd, name);
    if (copy.Get() < 0) {
        return false;
    }
    std::vector<char> buffer(COPY_BUFFER_BYTES);
    off_t offset = 0;
    while (offset < size) {
        const off_t data = NextDataOffset(sourceFd, offset, size);
        if (data >= size) {
            break;
        }
        const off_t hole = NextHoleOffset(sourceFd, data, size);
        // A hole not beyond data would stall the loop, so everything up to size is then copied.
        if (!CopyRange(sourceFd, copy.Get(), data, hole > data ? hole : size, buffer)) {
            return false;
        }
        offset = hole > data ? hole : size;
    }
    // Needed for a hole at the end: with data up to 4096 in a 10000-byte file, the writes alone
    // leave 4096 bytes.
    return ::ftruncate(copy.Get(), size) == 0;
}

}  // namespace util
