#pragma once

#include <string>

namespace localhealthcheck::healthcommon {

// What lstat says about a path: the entry itself, never what a symbolic link points to.
class FileSystemEntry {
public:
    explicit FileSystemEntry(const std::string& path);

    // A directory itself, not a link to one.
    bool IsDirectory() const { return isDirectory_; }

private:
    bool isDirectory_ = false;
};

}  // namespace localhealthcheck::healthcommon
