#include "util/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/FileDescriptor.h"

namespace util {

namespace {

RegularFileContent Failed(RegularFileStatus status, int error = 0) {
    RegularFileContent content;
    content.status = status;
    content.error = error;
    return content;
}

}  // namespace

std::string RegularFileContent::Describe() const {
    switch (status) {
        case RegularFileStatus::OK: return "readable";
        case RegularFileStatus::MISSING: return "missing";
        case RegularFileStatus::NOT_REGULAR: return "not a regular file";
        case RegularFileStatus::TOO_LARGE: return "too large";
        case RegularFileStatus::UNREADABLE: break;
    }
    return error != 0 ? std::string("unreadable: ") + std::strerror(error) : "unreadable";
}

OpenedRegularFile OpenRegularFile(const std::string& path) {
    OpenedRegularFile opened;
    opened.file.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!opened.file.IsOpen()) {
        opened.error = errno;
        opened.status = opened.error == ENOENT ? RegularFileStatus::MISSING : RegularFileStatus::UNREADABLE;
        return opened;
    }
    struct stat info = {};
    if (::fstat(opened.file.Get(), &info) != 0) {
        opened.error = errno;
        opened.file.Close();
        return opened;
    }
    if (!S_ISREG(info.st_mode)) {
        opened.status = RegularFileStatus::NOT_REGULAR;
        opened.file.Close();
        return opened;
    }
    opened.status = RegularFileStatus::OK;
    opened.size = info.st_size;
    return opened;
}

namespace {

constexpr std::size_t FIRST_READ_BYTES = 4096;

// The one reader behind both entry points. With wholeFile a file of more than maxBytes is
// TOO_LARGE; without, only its first maxBytes are read.
RegularFileContent ReadRegular(const std::string& path, std::size_t maxBytes, bool wholeFile) {
    const OpenedRegularFile opened = OpenRegularFile(path);
    if (opened.status != RegularFileStatus::OK) {
        return Failed(opened.status, opened.error);
    }
    const FileDescriptor& file = opened.file;
    if (wholeFile && (opened.size < 0 || static_cast<unsigned long long>(opened.size) > maxBytes)) {
        return Failed(RegularFileStatus::TOO_LARGE);
    }
    // The file may grow while it is read: one byte past the bound tells.
    const std::size_t limit = wholeFile ? maxBytes + 1 : maxBytes;
    RegularFileContent content;
    // A file that reports no size (those of /proc) is read a page at a time, not from one byte up.
    const std::size_t expected = static_cast<std::size_t>(std::max<off_t>(opened.size, 0)) + 1;
    content.bytes.resize(std::min(std::max(expected, FIRST_READ_BYTES), limit));
    std::size_t filled = 0;
    while (filled < content.bytes.size()) {
        const ssize_t got = ::read(file.Get(), &content.bytes[filled], content.bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Failed(RegularFileStatus::UNREADABLE, errno);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
        if (filled == content.bytes.size() && filled < limit) {
            content.bytes.resize(std::min(filled * 2, limit));
        }
    }
    if (filled > maxBytes) {
        return Failed(RegularFileStatus::TOO_LARGE);
    }
    content.bytes.resize(filled);
    content.status = RegularFileStatus::OK;
    return content;
}

}  // namespace

RegularFileContent ReadRegularFile(const std::string& path, std::size_t maxBytes) {
    return ReadRegular(path, maxBytes, true);
}

RegularFileContent ReadRegularFileHead(const std::string& path, std::size_t maxBytes) {
    return ReadRegular(path, maxBytes, false);
}

}  // namespace util
