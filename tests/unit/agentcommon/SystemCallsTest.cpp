/*
 * Checks the util wrappers against real kernel objects: a wrapper is called, and its effect is
 * then confirmed through plain POSIX calls or by reading files back. No test relies on another;
 * those that need files build them in their own scratch directory. Descriptors are closed by hand
 * at the end of a test body, so new checks that use one belong before that close.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/FileContent.h"
#include "support/ScratchDir.h"
#include "util/PathName.h"
#include "util/SystemCalls.h"

// The contract every system's definition keeps; the same tests run wherever the tool is built.

TEST(SystemCalls, PipeEndsAreClosedOnExecAndCarryData) {
    int fds[2] = {-1, -1};
    ASSERT_TRUE(util::OpenPipe(fds));
    for (const int fd : fds) {
        EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    // One byte fits in the pipe's buffer, so writing and then reading in the same thread cannot
    // block.
    ASSERT_EQ(1, ::write(fds[1], "x", 1));
    char got = 0;
    EXPECT_EQ(1, ::read(fds[0], &got, 1));
    EXPECT_EQ('x', got);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(SystemCalls, TimesAreTheFilesOwn) {
    testsupport::ScratchDir dir;
    const std::string path = dir.Write("file", "x");
    // The two seconds values differ so that a wrapper returning the access time would give 1000,
    // and the nonzero nanoseconds reveal one that cuts to whole seconds.
    const timespec set[2] = {{1000, 0}, {1234567890, 123456789}};  // access, modification
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), set, 0));
    struct stat info = {};
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    const timespec modified = util::ModificationTime(info);
    EXPECT_EQ(1234567890, modified.tv_sec);
    EXPECT_EQ(123456789, modified.tv_nsec);
    // The change time is the kernel's: at or after the modification time just set.
    EXPECT_GE(util::ChangeTime(info).tv_sec, modified.tv_sec);
}

TEST(SystemCalls, RenameNeverReplacesAnExistingName) {
    testsupport::ScratchDir dir;
    dir.Write("new", "new");
    dir.Write("taken", "old");
    const int dirFd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    errno = 0;
    // The refused rename must also leave "new" in place, because the next call moves that same
    // file to "free".
    EXPECT_EQ(-1, util::RenameNoReplace(dirFd, "new", dirFd, "taken"));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("old", testsupport::ReadAll(dir.Sub("taken")));
    EXPECT_EQ(0, util::RenameNoReplace(dirFd, "new", dirFd, "free"));
    EXPECT_EQ("new", testsupport::ReadAll(dir.Sub("free")));
    // The old name has to be gone: a rename done as a link or a copy would leave it behind.
    EXPECT_NE(0, ::access(dir.Sub("new").c_str(), F_OK));
    ::close(dirFd);
}

TEST(SystemCalls, OwnExecutablePathIsTheCanonicalPathOfThisProgram) {
    std::string path;
    ASSERT_TRUE(util::OwnExecutablePath(path));
    char resolved[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(path.c_str(), resolved));
    // realpath() folds links, "." and "..", so the two are equal when the wrapper's answer held
    // none of them.
    EXPECT_EQ(path, resolved);
    // Ties the test to the name of its own binary; renaming the build target means changing this
    // string.
    EXPECT_EQ("unit_tests", util::PathName::BaseName(path));
}

TEST(SystemCalls, AFreshDirectoryCarriesNoAllowingAcl) {
    testsupport::ScratchDir dir;
    const int dirFd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    EXPECT_FALSE(util::HasAllowingAcl(dirFd));
    ::close(dirFd);
}

TEST(SystemCalls, ThreadIdIsStableAndNotZero) {
    const std::uint64_t id = util::CurrentThreadId();
    EXPECT_NE(0U, id);
    EXPECT_EQ(id, util::CurrentThreadId());
}

// Whatever a system says of holes, copying from each data offset to the next hole offset
// must reach every byte that holds data.
TEST(SystemCalls, DataAndHoleOffsetsCoverEveryWrittenByte) {
    testsupport::ScratchDir dir;
    const std::string path = dir.Sub("sparse");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    constexpr off_t MB = 1024 * 1024;
    constexpr off_t SIZE = 4 * MB;
    // The gaps between these bytes may be stored as holes. The last write, at 4194303, makes the
    // file exactly SIZE bytes long.
    const off_t written[] = {0, 2 * MB, SIZE - 1};
    for (const off_t at : written) {
        ASSERT_EQ(1, ::pwrite(fd, "x", 1, at));
    }
    for (const off_t at : written) {
        // For the byte at 2097152, a system with 4096-byte blocks may answer data 2097152 and hole
        // 2101248, and one that reports no holes may answer hole 4194304. Both satisfy the two
        // checks.
        const off_t data = util::NextDataOffset(fd, at, SIZE);
        EXPECT_LE(data, at) << "byte " << at;
        EXPECT_GT(util::NextHoleOffset(fd, data, SIZE), at) << "byte " << at;
    }
    EXPECT_LE(util::NextHoleOffset(fd, 0, SIZE), SIZE);
    ::close(fd);
}

TEST(SystemCalls, FlushToDiskFlushesAFileAndFailsOnAClosedDescriptor) {
    testsupport::ScratchDir dir;
    const std::string path = dir.Write("file", "x");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(util::FlushToDisk(fd));
    ::close(fd);
    errno = 0;
    // Nothing is opened between the close and this call, so the number still names no descriptor
    // and EBADF is certain.
    EXPECT_FALSE(util::FlushToDisk(fd));
    EXPECT_EQ(EBADF, errno);
}
