#include "healthcommon/Cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <system_error>

#include "healthcommon/FileSystemEntry.h"
#include "healthcommon/ReportFileWriter.h"
#include "healthcommon/WorkingDirectory.h"
#include "util/FileDescriptor.h"
#include "util/SystemCalls.h"
#include "vagent/AgentPaths.h"

namespace localhealthcheck::healthcommon {

namespace {

// Nested directories deeper than this inside the working directory are not the tool's; their
// removal stops there rather than using up descriptors.
constexpr int MAX_REMOVAL_DEPTH = 64;

struct Entry {
    std::string name;
    long long modifiedNs;
};

[[noreturn]] void ThrowRemovalError(const std::string& path) {
    throw std::system_error(errno, std::generic_category(), "Cannot delete " + path);
}

// The names inside an open directory, "." and ".." left out.
std::vector<std::string> ListNames(int dirFd, const std::string& path) {
    // A descriptor of its own, so that reading does not move the caller's position.
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::system_error(errno, std::generic_category(), "Cannot list " + path);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

bool Examine(int dirFd, const std::string& name, struct stat& info) {
    return ::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes the entry `name` of the open directory dirFd, a directory with everything in it.
void RemoveAt(int dirFd, const std::string& name, const std::string& path, int depth = 0) {
    struct stat info = {};
    if (!Examine(dirFd, name, info)) {
        if (errno == ENOENT) {
            return;
        }
        ThrowRemovalError(path);
    }
    if (S_ISDIR(info.st_mode)) {
        if (depth >= MAX_REMOVAL_DEPTH) {
            errno = ELOOP;
            ThrowRemovalError(path);
        }
        const util::FileDescriptor inner(
            ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (inner.Get() < 0) {
            ThrowRemovalError(path);
        }
        for (const std::string& child : ListNames(inner.Get(), path)) {
            RemoveAt(inner.Get(), child, path + "/" + child, depth + 1);
        }
    }
    if (::unlinkat(dirFd, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
        ThrowRemovalError(path);
    }
}

bool IsLeftoverTempFile(const std::string& name) {
    return name.rfind(REPORT_TEMP_PREFIX, 0) == 0;
}

}  // namespace

bool Cleanup(const WorkingDirectory& directory, const std::string& workingCopyName,
             const std::vector<std::string>& keptNames) {
    const int dirFd = directory.Descriptor();
    const std::string base = WithoutTrailingSeparator(directory.Path()) + vagent::GetPathSeparator();
    RemoveAt(dirFd, workingCopyName, base + workingCopyName);

    std::vector<Entry> entries;
    std::size_t keptCount = 0;
    for (const std::string& name : ListNames(dirFd, directory.Path())) {
        struct stat info = {};
        if (IsLeftoverTempFile(name)) {
            RemoveAt(dirFd, name, base + name);
        } else if (std::find(keptNames.begin(), keptNames.end(), name) != keptNames.end()) {
            ++keptCount;
        } else if (Examine(dirFd, name, info)) {
            const timespec modified = util::ModificationTime(info);
            entries.push_back(
                {name, static_cast<long long>(modified.tv_sec) * 1000000000LL + modified.tv_nsec});
        }
    }
    if (entries.size() + keptCount < KEPT_WORKING_DIRECTORY_ENTRIES) {
        return true;
    }
    const std::size_t keptOthers =
        KEPT_WORKING_DIRECTORY_ENTRIES > keptCount ? KEPT_WORKING_DIRECTORY_ENTRIES - keptCount : 0;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.modifiedNs > b.modifiedNs; });
    for (std::size_t i = entries.size(); i > keptOthers; --i) {
        const Entry& entry = entries[i - 1];
        struct stat info = {};
        if (Examine(dirFd, entry.name, info)) {
            std::cout << "Removing file" << base << entry.name << std::endl;
            RemoveAt(dirFd, entry.name, base + entry.name);
        }
    }
    return true;
}

}  // namespace localhealthcheck::healthcommon
