#pragma once

#include <string>

namespace localhealthcheck::healthcommon {

// The real path of a folder being walked, to tell a link that leads elsewhere in the folder
// (a framework's Versions/Current) from one that leads out of it. Deciding on real paths, with
// every link, "." and ".." resolved, leaves no way out through a chain of links or a "..".
class FolderBoundary {
public:
    // Resolves the folder's real path now; when that fails nothing counts as inside.
    explicit FolderBoundary(const std::string& folder);

    // Whether what path leads to, all links followed, is the folder or lies below it.
    bool Contains(const std::string& path) const;

    // Whether realPath is realFolder or lies below it; both must be real paths.
    static bool IsInside(const std::string& realFolder, const std::string& realPath);

    const std::string& RealFolder() const { return realFolder_; }

private:
    std::string realFolder_;
};

}  // namespace localhealthcheck::healthcommon
