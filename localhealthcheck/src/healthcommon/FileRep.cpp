#include "healthcommon/FileRep.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

namespace localhealthcheck::healthcommon {

bool FileRep::resolveLink(const std::string& path, std::string& resolved) {
    // Let the system size the buffer: a fixed one smaller than PATH_MAX could overflow.
    std::unique_ptr<char, decltype(&::free)> canonical(::realpath(path.c_str(), nullptr), ::free);
    if (!canonical || *canonical == '\0') {
        return false;
    }
    struct stat status {};
    if (::lstat(canonical.get(), &status) != 0 || S_ISLNK(status.st_mode)) {
        return false;
    }
    resolved = canonical.get();
    return true;
}

}  // namespace localhealthcheck::healthcommon
