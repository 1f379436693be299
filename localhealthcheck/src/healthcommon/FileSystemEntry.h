#pragma once

#include <string>

namespace localhealthcheck::healthcommon {

// What lstat says about a path: the entry itself, never what a symbolic link points to.
class FileSystemEntry {
public:
    explicit FileSystemEntry(const std::string& path);

    bool Exists() const { return exists_; }
    bool IsSymbolicLink() const { return isLink_; }
    bool IsDirectory() const { return isDirectory_; }
    // Last modification in nanoseconds since the epoch; 0 when the entry does not exist.
    long long ModifiedNanoseconds() const { return modifiedNs_; }

private:
    bool exists_ = false;
    bool isLink_ = false;
    bool isDirectory_ = false;
    long long modifiedNs_ = 0;
};

// The path without trailing separators ("/" itself stays). POCO's recursive removal
// treats "dir-link/" as the directory behind the link, so no path reaches it that way.
std::string WithoutTrailingSeparator(const std::string& path);

}  // namespace localhealthcheck::healthcommon
