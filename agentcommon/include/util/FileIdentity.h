#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <string>

namespace util {

// Which file a path or descriptor names (device and inode) and its last change (size,
// modification and status change times): equal before and after a copy means that the same
// file was copied and nothing wrote it meanwhile.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};
    timespec changed = {};

    static FileIdentity Of(const struct stat& info);
    // The identity of the file path names, links followed. False when there is none.
    static bool OfPath(const std::string& path, FileIdentity& identity);

    // Whether the open file fd is this file (the same device and inode).
    bool SameFileAs(int fd) const;
    bool operator==(const FileIdentity& other) const;
};

}  // namespace util
