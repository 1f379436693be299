/*
 * Classifies a path with lstat and trims its trailing slashes; an empty path or a failed lstat
 * counts as not a directory.
 */
#include "healthcommon/FileSystemEntry.h"

#include <sys/stat.h>

namespace localhealthcheck::healthcommon {

FileSystemEntry::FileSystemEntry(const std::string& path) {
    struct stat info = {};
    isDirectory_ = !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WithoutTrailingSeparator(const std::string& path) {
    std::string trimmed = path;
    // Stopping at one character keeps "/" intact.
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    return trimmed;
}

}  // namespace localhealthcheck::healthcommon
