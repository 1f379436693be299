#pragma once

#include <string>

namespace localhealthcheck::healthcommon {

// What lstat says about a path: the entry itself, never what a symbolic link points to.
class FileSystemEntry {
public:
    explicit FileSystemEntry(const std::string& path);

    // Whether anything is there, a dangling link included.
    bool Exists() const { return exists_; }
    // A directory itself, not a link to one.
    bool IsDirectory() const { return isDirectory_; }

private:
    bool exists_ = false;
    bool isDirectory_ = false;
};

// The path without trailing separators ("/" itself stays). POCO's recursive removal
// treats "dir-link/" as the directory behind the link, so no path reaches it that way.
std::string WithoutTrailingSeparator(const std::string& path);

}  // namespace localhealthcheck::healthcommon
