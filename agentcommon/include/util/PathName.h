#pragma once

#include <string>

namespace util {

// The parts of a path as text, without looking at the file system.
class PathName {
public:
    // The directory part: "/" for a name in the root, "." when path names no directory. A
    // trailing slash is not looked through: the parent of "a/b/" is "a/b".
    static std::string Parent(const std::string& path);
    // The last name: what follows the last slash, all of path when it has none.
    static std::string BaseName(const std::string& path);
    // name inside directory with one slash between them; none is added after a directory that
    // ends in one (the root) nor before a name in an empty directory.
    static std::string Join(const std::string& directory, const std::string& name);
    // The path without trailing slashes ("/" itself stays).
    static std::string WithoutTrailingSeparator(const std::string& path);
};

}  // namespace util
