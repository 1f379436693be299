#include "healthcommon/Cleanup.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include "healthcommon/FileSystemEntry.h"
#include "vagent/AgentPaths.h"

namespace localhealthcheck::healthcommon {

namespace {

struct Entry {
    std::string path;
    long long modifiedNs;
};

// POCO's recursive removal does not descend into a link; it removes the link itself.
void RemoveEntry(const std::string& path) {
    Poco::File(path).remove(true);
}

std::vector<Entry> ListEntries(const std::string& directory) {
    std::vector<Entry> entries;
    const Poco::DirectoryIterator end;
    for (Poco::DirectoryIterator it(directory); it != end; ++it) {
        const std::string path = directory + vagent::GetPathSeparator() + it.name();
        entries.push_back({path, FileSystemEntry(path).ModifiedNanoseconds()});
    }
    return entries;
}

}  // namespace

bool Cleanup(const std::string& workingCopyPath, const std::string& workingDirectory) {
    const std::string copyPath = WithoutTrailingSeparator(workingCopyPath);
    if (FileSystemEntry(copyPath).Exists()) {
        RemoveEntry(copyPath);
    }

    const std::string directory = WithoutTrailingSeparator(workingDirectory);
    const FileSystemEntry directoryEntry(directory);
    if (!directoryEntry.IsDirectory()) {  // missing, a file, or a link to somewhere else
        return true;
    }
    std::vector<Entry> entries = ListEntries(directory);
    if (entries.size() < KEPT_WORKING_DIRECTORY_ENTRIES) {
        return true;
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.modifiedNs > b.modifiedNs; });
    for (std::size_t i = entries.size(); i > KEPT_WORKING_DIRECTORY_ENTRIES; --i) {
        const Entry& entry = entries[i - 1];
        if (FileSystemEntry(entry.path).Exists()) {
            std::cout << "Removing file" << entry.path << std::endl;
            RemoveEntry(entry.path);
        }
    }
    return true;
}

}  // namespace localhealthcheck::healthcommon
