#include "healthcommon/FileSystemEntry.h"

#include <sys/stat.h>

namespace localhealthcheck::healthcommon {

FileSystemEntry::FileSystemEntry(const std::string& path) {
    struct stat info = {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0) {
        return;
    }
    exists_ = true;
    isLink_ = S_ISLNK(info.st_mode);
    isDirectory_ = S_ISDIR(info.st_mode);
    modifiedNs_ = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

std::string WithoutTrailingSeparator(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    return trimmed;
}

}  // namespace localhealthcheck::healthcommon
