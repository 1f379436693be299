#pragma once

namespace util {

// Owns an open file descriptor and closes it when it goes; -1 owns nothing. Moving hands the
// descriptor over and leaves the source owning nothing.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }

    // Closes what is owned and owns fd instead.
    void Reset(int fd);
    // Gives up the descriptor without closing it (to an owner such as fdopendir).
    int Release();

    // Closes now and tells whether the close succeeded; errno is kept on failure.
    bool Close();

private:
    int fd_;
};

}  // namespace util
