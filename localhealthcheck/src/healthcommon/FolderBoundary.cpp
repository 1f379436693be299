/*
 * Decides containment by comparing real paths as text. The folder is resolved once, at
 * construction, while each path is resolved when asked about, so a path that cannot be resolved is
 * outside.
 */
#include "healthcommon/FolderBoundary.h"

#include <stdlib.h>

#include <memory>

namespace localhealthcheck::healthcommon {

namespace {

std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), ::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

FolderBoundary::FolderBoundary(const std::string& folder) : realFolder_(RealPath(folder)) {}

bool FolderBoundary::Contains(const std::string& path) const {
    return IsInside(realFolder_, RealPath(path));
}

bool FolderBoundary::IsInside(const std::string& realFolder, const std::string& realPath) {
    if (realFolder.empty() || realPath.empty()) {
        return false;
    }
    if (realPath.compare(0, realFolder.size(), realFolder) != 0) {
        return false;
    }
    // A shared prefix must end at a component boundary: "/a/b" contains "/a/b/c" but not "/a/bc".
    // A folder of "/" already ends in the separator.
    return realPath.size() == realFolder.size() || realFolder.back() == '/' || realPath[realFolder.size()] == '/';
}

}  // namespace localhealthcheck::healthcommon
