/*
 * Collects the files under a folder that isBinary accepts, walking the tree with Poco and calling
 * itself for directories not entered before. Links are replaced by their targets first, and
 * visited is shared by all levels, which ends cycles of links.
 */
#include "support/ReferenceBinarySearch.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/RecursiveDirectoryIterator.h>

#include "healthcommon/FileRep.h"

namespace testsupport {

void ReferenceFindBinariesRecursive(const std::string& folder, std::vector<std::string>& binaries,
                                    std::unordered_set<std::string>& visited,
                                    const std::function<bool(const std::string&)>& isBinary) {
    Poco::File directory(folder);
    // exists() comes first because Poco's isDirectory() throws for a missing path.
    if (!directory.exists() || !directory.isDirectory()) {
        return;
    }
    const std::string absoluteFolder = Poco::Path(folder).makeAbsolute().toString();
    if (visited.count(absoluteFolder) != 0) {
        return;
    }
    // Recorded before the walk, so that a link back to this folder finds it already visited.
    visited.insert(absoluteFolder);
    Poco::RecursiveDirectoryIterator<Poco::ChildrenFirstTraverse> it{std::string(folder)};
    const Poco::RecursiveDirectoryIterator<Poco::ChildrenFirstTraverse> end;
    for (; it != end; ++it) {
        std::string path = it.path().toString();
        if (Poco::File(path).isLink()) {
            std::string resolved;
            if (!localhealthcheck::healthcommon::FileRep::resolveLink(path, resolved)) {
                continue;
            }
            path = resolved;
        }
        const std::string absolute = Poco::Path(path).makeAbsolute().toString();
        Poco::File entry(absolute);
        if (entry.isDirectory()) {
            if (visited.count(absolute) == 0) {
                ReferenceFindBinariesRecursive(absolute, binaries, visited, isBinary);
            }
        } else if (entry.isFile() && isBinary(absolute)) {
            // visited holds folders only, so two links to one file append it twice.
            binaries.push_back(absolute);
        }
    }
}

}  // namespace testsupport
