#include "healthcommon/FileSystemEntry.h"

#include <sys/stat.h>

#include "util/SystemCalls.h"

namespace localhealthcheck::healthcommon {

FileSystemEntry::FileSystemEntry(const std::string& path) {
    struct stat info = {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0) {
        return;
    }
    exists_ = true;
    isLink_ = S_ISLNK(info.st_mode);
    isDirectory_ = S_ISDIR(info.st_mode);
    const timespec modified = util::ModificationTime(info);
    modifiedNs_ = static_cast<long long>(modified.tv_sec) * 1000000000LL + modified.tv_nsec;
}

std::string WithoutTrailingSeparator(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    return trimmed;
}

}  // namespace localhealthcheck::healthcommon
