#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "support/FileContent.h"
#include "support/ScratchDir.h"
#include "util/SystemCalls.h"

// The contract every system's definition keeps; the same tests run wherever the tool is built.

TEST(SystemCalls, PipeEndsAreClosedOnExecAndCarryData) {
    int fds[2] = {-1, -1};
    ASSERT_TRUE(util::OpenPipe(fds));
    for (const int fd : fds) {
        EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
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
    EXPECT_EQ(-1, util::RenameNoReplace(dirFd, "new", dirFd, "taken"));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("old", testsupport::ReadAll(dir.Sub("taken")));
    EXPECT_EQ(0, util::RenameNoReplace(dirFd, "new", dirFd, "free"));
    EXPECT_EQ("new", testsupport::ReadAll(dir.Sub("free")));
    EXPECT_NE(0, ::access(dir.Sub("new").c_str(), F_OK));
    ::close(dirFd);
}

TEST(SystemCalls, OwnExecutablePathIsTheCanonicalPathOfThisProgram) {
    std::string path;
    ASSERT_TRUE(util::OwnExecutablePath(path));
    char resolved[PATH_MAX];
    ASSERT_NE(nullptr, ::realpath(path.c_str(), resolved));
    EXPECT_EQ(path, resolved);
    EXPECT_EQ("unit_tests", path.substr(path.rfind('/') + 1));
}

TEST(SystemCalls, AFreshDirectoryCarriesNoAllowingAcl) {
    testsupport::ScratchDir dir;
    const int dirFd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    EXPECT_FALSE(util::HasAllowingAcl(dirFd));
    ::close(dirFd);
}
