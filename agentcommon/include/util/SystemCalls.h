#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

// The few system calls that differ between the systems the tool is built for. Each has one
// definition per system (src/linux, src/darwin), chosen by the build.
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

// True when the open directory carries an extended access control list with an entry that can
// let someone change it (see AclEntryRule.h), which the mode bits do not show, or when its list
// cannot be read. Entries that only deny take rights away (the system puts "everyone deny
// delete" on "/"), and inherited read entries are common on managed machines: neither counts.
bool HasAllowingAcl(int fd);

// The id of the calling thread as the system's own tools show it.
std::uint64_t CurrentThreadId();

// Where the next data of the open file starts at or after offset, size when only a hole is
// left. Where holes are not to be trusted or cannot be found, everything counts as data
// (offset itself).
off_t NextDataOffset(int fd, off_t offset, off_t size);

// Where the next hole of the open file starts at or after offset; size when there is none or
// holes count as data here.
off_t NextHoleOffset(int fd, off_t offset, off_t size);

// Makes the open file's data durable on the drive itself, past any write cache of the drive
// where the system can ask for that. False with errno when it fails.
bool FlushToDisk(int fd);

// The posix_spawn flags that let a child inherit only the descriptors its file actions give
// it; 0 where the system has no such flag.
short SpawnOnlyGivenDescriptorsFlags();

}  // namespace util
