/*
 * Snapshots a file's stat data so a later snapshot can reveal replacement or modification.
 */
#include "util/FileIdentity.h"

#include "util/SystemCalls.h"

namespace util {

FileIdentity FileIdentity::Of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, ModificationTime(info), ChangeTime(info)};
}

bool FileIdentity::OfPath(const std::string& path, FileIdentity& identity) {
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    identity = Of(info);
    return true;
}

// Compares only device and inode, so a file written to since still matches; a failed fstat counts
// as different.
bool FileIdentity::SameFileAs(int fd) const {
    struct stat info = {};
    return ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

// Change time catches an edit that restored size and modification time.
bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

}  // namespace util
