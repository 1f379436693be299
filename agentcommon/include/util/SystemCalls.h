#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>

// The few system calls that differ between the systems the tool is built for. Each has one
// definition per system (src/linux, src/macos), chosen by the build.
namespace util {

// Opens a pipe whose two ends are closed on exec. False with errno set when it fails.
bool OpenPipe(int fds[2]);

// Names the calling thread; the system may keep only the first characters.
void NameCurrentThread(const std::string& name);

// The last modification and the last status change of a file.
timespec ModificationTime(const struct stat& info);
timespec ChangeTime(const struct stat& info);

// Renames from (relative to fromDirFd) to to (relative to toDirFd) unless to exists.
// 0 on success; otherwise -1 with errno, which is EEXIST when to exists, and ENOSYS or
// EINVAL when this system or file system cannot rename without replacing.
int RenameNoReplace(int fromDirFd, const char* from, int toDirFd, const char* to);

// The absolute path of the running program's executable. False when unknown.
bool OwnExecutablePath(std::string& path);

// True when the open file carries an extended access control list with an entry that allows
// something: such an entry can grant access that the mode bits do not show. Entries that only
// deny take rights away (the system puts "everyone deny delete" on "/"), so they do not count.
bool HasAllowingAcl(int fd);

}  // namespace util
