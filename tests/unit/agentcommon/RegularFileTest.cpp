#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/ScratchDir.h"
#include "util/RegularFile.h"

using util::ReadRegularFile;
using util::ReadRegularFileHead;
using util::RegularFileStatus;

TEST(RegularFile, ReadsOnlyRegularFilesWithinTheBoundAndNeverBlocks) {
    testsupport::ScratchDir dir;
    const std::string regular = dir.Write("regular", "a=1\n");
    ASSERT_EQ(0, ::symlink(regular.c_str(), dir.Sub("link").c_str()));
    ASSERT_EQ(0, ::mkfifo(dir.Sub("fifo").c_str(), 0600));
    ASSERT_EQ(0, ::symlink(dir.Sub("fifo").c_str(), dir.Sub("link-to-fifo").c_str()));
    ASSERT_EQ(0, ::symlink("/dev/zero", dir.Sub("zero").c_str()));
    ASSERT_EQ(0, ::symlink(dir.Sub("absent").c_str(), dir.Sub("dangling").c_str()));
    dir.MakeDir("directory");
    dir.Write("exactly-8", "12345678");
    dir.Write("nine", "123456789");
    dir.Write("empty", "");
    const struct {
        const char* name;
        RegularFileStatus status;
        std::string bytes;
        RegularFileStatus headStatus;  // of the first 8 bytes: a longer file is cut, not refused
        std::string head;
    } cases[] = {
        {"regular", RegularFileStatus::OK, "a=1\n", RegularFileStatus::OK, "a=1\n"},
        {"link", RegularFileStatus::OK, "a=1\n", RegularFileStatus::OK, "a=1\n"},
        {"empty", RegularFileStatus::OK, "", RegularFileStatus::OK, ""},
        {"exactly-8", RegularFileStatus::OK, "12345678", RegularFileStatus::OK, "12345678"},
        {"nine", RegularFileStatus::TOO_LARGE, "", RegularFileStatus::OK, "12345678"},
        {"fifo", RegularFileStatus::NOT_REGULAR, "", RegularFileStatus::NOT_REGULAR, ""},
        {"link-to-fifo", RegularFileStatus::NOT_REGULAR, "", RegularFileStatus::NOT_REGULAR, ""},
        {"zero", RegularFileStatus::NOT_REGULAR, "", RegularFileStatus::NOT_REGULAR, ""},
        {"directory", RegularFileStatus::NOT_REGULAR, "", RegularFileStatus::NOT_REGULAR, ""},
        {"dangling", RegularFileStatus::MISSING, "", RegularFileStatus::MISSING, ""},
        {"absent", RegularFileStatus::MISSING, "", RegularFileStatus::MISSING, ""},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const util::RegularFileContent content = ReadRegularFile(dir.Sub(c.name), 8);
        const util::RegularFileContent head = ReadRegularFileHead(dir.Sub(c.name), 8);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        EXPECT_EQ(content.status, c.status) << c.name << ": " << content.Describe();
        EXPECT_EQ(content.bytes, c.bytes) << c.name;
        EXPECT_EQ(head.status, c.headStatus) << c.name << ": " << head.Describe();
        EXPECT_EQ(head.bytes, c.head) << c.name;
    }
}

TEST(RegularFile, DescribesWhyAFileWasNotRead) {
    testsupport::ScratchDir dir;
    dir.MakeDir("directory");
    EXPECT_EQ(ReadRegularFile(dir.Sub("directory"), 8).Describe(), "not a regular file");
    EXPECT_EQ(ReadRegularFile(dir.Write("big", "123456789"), 8).Describe(), "too large");
    EXPECT_EQ(ReadRegularFile(dir.Sub("absent"), 8).Describe(), "missing");
    // A path through a regular file fails to open for another reason than absence.
    const util::RegularFileContent through = ReadRegularFile(dir.Sub("big/x"), 8);
    EXPECT_EQ(through.status, RegularFileStatus::UNREADABLE);
    EXPECT_EQ(through.Describe(), "unreadable: Not a directory");
}
