#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// Makes a file immutable, which even root can neither write nor delete, for as long as the
// object lives. Failed() when the file system or the user cannot.
class ImmutableFile {
public:
    explicit ImmutableFile(std::string path) : path_(std::move(path)) { done_ = Set(true); }
    ~ImmutableFile() {
        if (done_) {
            Set(false);
        }
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    bool Failed() const { return !done_; }

private:
    bool Set(bool immutable) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return done;
    }

    std::string path_;
    bool done_ = false;
};

}  // namespace testsupport
