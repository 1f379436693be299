#pragma once

#include <string>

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

// What CreateOwnerOnlyFile does with a file it created when it cannot give it its mode.
enum class IfModeNotSet {
    REMOVE_FILE,  // the file goes again and nothing is returned
    KEEP_FILE,    // the file is returned as created: owner-only still, the umask only takes bits away
};

// Creates name in the open directory dirFd: a new, empty file open for writing, for its owner
// only (read and write whatever the umask), never through a link nor over an existing name
// (EEXIST). Owns nothing on failure, with errno set; errno is the mode change's when the file
// was created and removed again.
FileDescriptor CreateOwnerOnlyFile(int dirFd, const std::string& name,
                                   IfModeNotSet ifModeNotSet = IfModeNotSet::REMOVE_FILE);

}  // namespace util
