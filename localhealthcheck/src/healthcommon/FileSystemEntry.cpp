#include "healthcommon/FileSystemEntry.h"

#include <sys/stat.h>

namespace localhealthcheck::healthcommon {

FileSystemEntry::FileSystemEntry(const std::string& path) {
    struct stat info = {};
    isDirectory_ = !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace localhealthcheck::healthcommon
