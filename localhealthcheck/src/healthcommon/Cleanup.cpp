#include "healthcommon/Cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "healthcommon/EscapedText.h"
#include "healthcommon/ReportFileWriter.h"
#include "healthcommon/RunFiles.h"
#include "healthcommon/WorkingDirectory.h"
#include "util/FileDescriptor.h"
#include "util/PathName.h"
#include "util/SystemCalls.h"
#include "vagent/AgentPaths.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::healthcommon {

namespace {

// Files SQLite keeps beside a database: they belong to the working copy.
const char* const WORKING_COPY_SUFFIXES[] = {"-journal", "-wal", "-shm"};

// How often the removal of one entry starts again after something in it vanished.
constexpr int REMOVAL_ATTEMPTS = 1000;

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
    util::FileDescriptor fd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = fd.Get() < 0 ? nullptr : ::fdopendir(fd.Get());
    if (dir == nullptr) {
        throw std::system_error(errno, std::generic_category(), "Cannot list " + path);
    }
    fd.Release();  // closedir closes it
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

void Unlink(int dirFd, const std::string& name, int flags, const std::string& path) {
    if (::unlinkat(dirFd, name.c_str(), flags) != 0 && errno != ENOENT) {
        ThrowRemovalError(path);
    }
}

// A directory on the way down, to be recognised again on the way back up.
struct Level {
    std::string name;
    dev_t device;
    ino_t inode;
};

using OpenDirectory = std::unique_ptr<util::FileDescriptor>;

// Opens the directory `name` of dirFd, never through a link, and notes where it is.
OpenDirectory Enter(int dirFd, const std::string& name, const std::string& path, std::vector<Level>& levels) {
    auto inner = std::make_unique<util::FileDescriptor>(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info = {};
    if (inner->Get() < 0 || ::fstat(inner->Get(), &info) != 0) {
        ThrowRemovalError(path);
    }
    levels.push_back({name, info.st_dev, info.st_ino});
    return inner;
}

// Back to the directory above, which must be the one the way down came through.
OpenDirectory Leave(int fd, const Level& above, const std::string& path) {
    auto parent = std::make_unique<util::FileDescriptor>(::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info = {};
    if (parent->Get() < 0 || ::fstat(parent->Get(), &info) != 0) {
        ThrowRemovalError(path);
    }
    if (info.st_dev != above.device || info.st_ino != above.inode) {
        errno = ESTALE;  // moved away meanwhile: nothing outside is touched
        ThrowRemovalError(path);
    }
    return parent;
}

// Deletes what the open directory holds except directories; the first directory met is
// returned (empty when there is none left).
std::string RemoveUntilDirectory(int fd, const std::string& path) {
    for (const std::string& child : ListNames(fd, path)) {
        struct stat info = {};
        if (!Examine(fd, child, info)) {
            if (errno == ENOENT) {
                continue;
            }
            ThrowRemovalError(path + "/" + child);
        }
        if (S_ISDIR(info.st_mode)) {
            return child;
        }
        Unlink(fd, child, 0, path + "/" + child);
    }
    return {};
}

// Empties the directory `name` of dirFd at any depth without recursion: one directory is
// open at a time, and the way back up is checked against the way down.
void EmptyDirectory(int dirFd, const std::string& name, const std::string& path) {
    std::vector<Level> levels;
    std::string here = path;
    OpenDirectory current = Enter(dirFd, name, path, levels);
    for (;;) {
        const std::string inner = RemoveUntilDirectory(current->Get(), here);
        if (!inner.empty()) {
            here += "/" + inner;
            current = Enter(current->Get(), inner, here, levels);
            continue;
        }
        const Level emptied = levels.back();
        levels.pop_back();
        if (levels.empty()) {
            return;
        }
        here = util::PathName::Parent(here);
        current = Leave(current->Get(), levels.back(), here);
        Unlink(current->Get(), emptied.name, AT_REMOVEDIR, here + "/" + emptied.name);
    }
}

// Removes the entry `name` of the open directory dirFd, a directory with everything in it.
void RemoveAt(int dirFd, const std::string& name, const std::string& path) {
    struct stat info = {};
    if (!Examine(dirFd, name, info)) {
        if (errno == ENOENT) {
            return;
        }
        ThrowRemovalError(path);
    }
    if (S_ISDIR(info.st_mode)) {
        EmptyDirectory(dirFd, name, path);
    }
    Unlink(dirFd, name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0, path);
}

bool StartsWith(const std::string& name, const std::string& prefix) {
    return name.rfind(prefix, 0) == 0;
}

bool AllOf(const std::string& text, std::size_t from, std::size_t to, const char* characters) {
    return from < to && text.find_first_not_of(characters, from) >= to;
}

// A temporary report file exactly as the report writer names it.
bool IsTemporaryReport(const std::string& name) {
    const std::string prefix = REPORT_TEMP_PREFIX;
    return StartsWith(name, prefix) && name.size() == prefix.size() + REPORT_TEMP_SUFFIX_LENGTH &&
           AllOf(name, prefix.size(), name.size(), "0123456789abcdef");
}

// The working copy of a run without the lock (workingCopyName "." process id), or a file SQLite
// keeps beside one.
bool IsLocklessCopy(const std::string& name, const std::string& workingCopyName) {
    const std::string prefix = workingCopyName + ".";
    if (!StartsWith(name, prefix)) {
        return false;
    }
    std::size_t end = name.size();
    for (const char* suffix : WORKING_COPY_SUFFIXES) {
        const std::size_t length = std::char_traits<char>::length(suffix);
        if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0) {
            end = name.size() - length;
            break;
        }
    }
    return AllOf(name, prefix.size(), end, "0123456789");
}

bool OlderThanTheLeftoverAge(const struct stat& info) {
    return static_cast<long long>(::time(nullptr)) - util::ModificationTime(info).tv_sec >= LEFTOVER_AGE_SECONDS;
}

// What this run may delete without counting or announcing it: with the lock nobody else works
// here, so every temporary report is a killed run's leftover; without it, another run's files
// are left alone until they are older than any run lasts.
bool IsLeftoverOfARun(const std::string& name, const struct stat& info, const std::string& workingCopyName,
                      bool alone) {
    if (IsTemporaryReport(name)) {
        return alone || OlderThanTheLeftoverAge(info);
    }
    return !alone && IsLocklessCopy(name, workingCopyName) && OlderThanTheLeftoverAge(info);
}

// A file another run without the lock may still be using: neither deleted nor counted.
bool MayBeInUse(const std::string& name, const std::string& workingCopyName, bool alone) {
    return !alone && (IsTemporaryReport(name) || IsLocklessCopy(name, workingCopyName));
}

// Another run may remove the same entry at the same time (without the lock): whatever
// vanishes meanwhile counts as removed, and a directory left from under the walk is walked
// again from the top. An entry that cannot be removed is said on standard error and in the
// log; the run goes on without it.
bool RemoveEntry(int dirFd, const std::string& name, const std::string& path) {
    for (int attempt = 0;; ++attempt) {
        try {
            RemoveAt(dirFd, name, path);
            return true;
        } catch (const std::system_error& error) {
            if (error.code().value() != ENOENT || attempt + 1 >= REMOVAL_ATTEMPTS) {
                vagent::common::LogError(error.what());
                std::cerr << EscapeForTerminal(error.what()) << std::endl;
                return false;
            }
        }
    }
}

}  // namespace

bool Cleanup(const WorkingDirectory& directory, const RunFiles& files) {
    const int dirFd = directory.Descriptor();
    const std::string base = util::PathName::WithoutTrailingSeparator(directory.Path()) + vagent::GetPathSeparator();
    const std::string& ownCopyName = files.CopyName();
    const std::string& workingCopyName = files.SharedCopyName();
    const std::vector<std::string> keptNames = files.ReportNames();
    RemoveEntry(dirFd, ownCopyName, base + ownCopyName);
    for (const char* suffix : WORKING_COPY_SUFFIXES) {
        RemoveEntry(dirFd, ownCopyName + suffix, base + ownCopyName + suffix);
    }
    const bool alone = directory.LockProblem().empty();

    std::vector<std::string> names;
    try {
        names = ListNames(dirFd, directory.Path());
    } catch (const std::system_error& error) {
        vagent::common::LogError(error.what());
        std::cerr << EscapeForTerminal(error.what()) << std::endl;
        return true;
    }
    std::vector<Entry> entries;
    std::size_t keptCount = 0;
    for (const std::string& name : names) {
        struct stat info = {};
        if (std::find(keptNames.begin(), keptNames.end(), name) != keptNames.end()) {
            ++keptCount;
        } else if (!Examine(dirFd, name, info)) {
            continue;
        } else if (IsLeftoverOfARun(name, info, workingCopyName, alone)) {
            RemoveEntry(dirFd, name, base + name);
        } else if (!MayBeInUse(name, workingCopyName, alone)) {
            const timespec modified = util::ModificationTime(info);
            entries.push_back({name, static_cast<long long>(modified.tv_sec) * 1000000000LL + modified.tv_nsec});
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
            std::cout << "Removing file" << EscapeForTerminal(base + entry.name) << std::endl;
            RemoveEntry(dirFd, entry.name, base + entry.name);
        }
    }
    return true;
}

}  // namespace localhealthcheck::healthcommon
