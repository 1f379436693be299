#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/FileContent.h"
#include "support/ScratchDir.h"
#include "util/FileDescriptor.h"
#include "util/SparseCopy.h"

namespace {

class SparseCopyTest : public ::testing::Test {
protected:
    util::FileDescriptor OpenSource(const std::string& bytes) {
        return util::FileDescriptor(::open(dir_.Write("source", bytes).c_str(), O_RDONLY | O_CLOEXEC));
    }

    testsupport::ScratchDir dir_;
    const util::FileDescriptor dirFd_{::open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

}  // namespace

// Whatever the system says of holes (a Mac copies every byte), the data around and between
// them arrives at its offsets.
TEST_F(SparseCopyTest, EveryByteWithDataIsCopiedAtItsOffset) {
    constexpr off_t MB = 1024 * 1024;
    constexpr off_t SIZE = 8 * MB;
    const util::FileDescriptor source = OpenSource("head");
    ASSERT_EQ(::truncate(dir_.Sub("source").c_str(), SIZE), 0);
    {
        const util::FileDescriptor writer(::open(dir_.Sub("source").c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::pwrite(writer.Get(), "middle", 6, 4 * MB), 6);
        ASSERT_EQ(::pwrite(writer.Get(), "tail", 4, SIZE - 4), 4);
    }
    const mode_t previous = ::umask(0);
    const bool copied = util::CopySparse(source.Get(), SIZE, dirFd_.Get(), "copy");
    ::umask(previous);
    ASSERT_TRUE(copied);

    struct stat copy = {};
    ASSERT_EQ(::stat(dir_.Sub("copy").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, SIZE);
    EXPECT_EQ(copy.st_mode & 07777, 0600u) << "owner-only whatever the umask";
    EXPECT_EQ(testsupport::ReadAll(dir_.Sub("copy")), testsupport::ReadAll(dir_.Sub("source")));
}

TEST_F(SparseCopyTest, CopiesUpToTheSizeGiven) {
    const util::FileDescriptor source = OpenSource("committed, then appended");
    ASSERT_TRUE(util::CopySparse(source.Get(), 9, dirFd_.Get(), "copy"));
    EXPECT_EQ(testsupport::ReadAll(dir_.Sub("copy")), "committed");
}

TEST_F(SparseCopyTest, AnExistingNameIsNeitherReplacedNorWrittenThrough) {
    const util::FileDescriptor source = OpenSource("new");
    dir_.Write("taken", "old");
    ASSERT_EQ(::symlink(dir_.Sub("taken").c_str(), dir_.Sub("link").c_str()), 0);
    for (const char* name : {"taken", "link"}) {
        errno = 0;
        EXPECT_FALSE(util::CopySparse(source.Get(), 3, dirFd_.Get(), name)) << name;
        EXPECT_EQ(errno, EEXIST) << name;
        EXPECT_EQ(testsupport::ReadAll(dir_.Sub("taken")), "old") << name;
    }
}
