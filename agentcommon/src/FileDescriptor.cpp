#include "util/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace util {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

// Passing the descriptor already held keeps it open.
void FileDescriptor::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) {
        ::close(fd_);
    }
    fd_ = fd;
}

int FileDescriptor::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Forgets the number before closing, so the destructor does not repeat a failed close.
bool FileDescriptor::Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

FileDescriptor CreateOwnerOnlyFile(int dirFd, const std::string& name, IfModeNotSet ifModeNotSet) {
    constexpr mode_t OWNER_READ_WRITE = S_IRUSR | S_IWUSR;
    FileDescriptor file(
        ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, OWNER_READ_WRITE));
    // The umask may have taken bits away from the mode asked for.
    if (file.IsOpen() && ::fchmod(file.Get(), OWNER_READ_WRITE) != 0 && ifModeNotSet == IfModeNotSet::REMOVE_FILE) {
        const int error = errno;
        file.Close();
        ::unlinkat(dirFd, name.c_str(), 0);
        errno = error;
    }
    return file;
}

}  // namespace util
