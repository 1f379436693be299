#pragma once

#include <string>

namespace localhealthcheck::healthcommon {

// Facts about files on disk.
class FileRep {
public:
    // Resolves every symbolic link, "." and ".." of path into its canonical absolute
    // form. False (resolved unchanged) when that fails, the result does not exist, or it
    // is still a symbolic link.
    static bool resolveLink(const std::string& path, std::string& resolved);
};

}  // namespace localhealthcheck::healthcommon
