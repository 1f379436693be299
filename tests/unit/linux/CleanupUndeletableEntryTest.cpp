/*
 * Checks that pruning the working directory survives an entry that cannot be deleted. The test
 * fills a directory with reports and two older entries, makes a file inside the oldest one
 * immutable, runs Cleanup with both standard streams captured, and then compares the messages with
 * what is left on disk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <iostream>
#include <string>

#include <Poco/File.h>

#include "healthcommon/Cleanup.h"
#include "healthcommon/RunFiles.h"
#include "healthcommon/WorkingDirectory.h"
#include "support/ScratchDir.h"
#include "support/StreamCapture.h"
#include "unit/linux/ImmutableFile.h"

namespace hc = localhealthcheck::healthcommon;

namespace {

// Sets access and modification time alike, on a link itself and not its target. Creating something
// in a directory renews its modification time, so a directory's age must be set after it is
// filled.
void SetAge(const std::string& path, int ageSeconds) {
    const time_t when = ::time(nullptr) - ageSeconds;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// With lstat a dangling link counts as present too.
bool Present(const std::string& path) {
    struct stat info = {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

// Even root cannot delete an immutable file: the prune says so and goes on with the rest.
TEST(CleanupUndeletableEntryTest, AnEntryThatCannotBeDeletedIsNamedAndTheRestIsPruned) {
    testsupport::ScratchDir dir;
    const std::string work = dir.Sub("localhealthcheck");
    Poco::File(work).createDirectory();
    ::chmod(work.c_str(), 0700);
    // These reports are 100 to 120 seconds old, far younger than old-a (5000) and old-b (4000), so
    // the two old entries are the first to go. The output expected below names no report.
    for (int i = 0; i < 21; ++i) {
        const std::string name = "VexlorHealthCheckResult_" + std::to_string(i) + ".json";
        dir.Write("localhealthcheck/" + name, "{}");
        SetAge(work + "/" + name, 100 + i);
    }
    Poco::File(work + "/old-a").createDirectory();
    dir.Write("localhealthcheck/old-a/stuck", "x");
    dir.Write("localhealthcheck/old-b", "x");
    // Declared after dir and so destroyed before it: the flag is cleared by the time the scratch
    // directory goes.
    const testsupport::ImmutableFile stuck(work + "/old-a/stuck");
    if (stuck.Failed()) {
        GTEST_SKIP() << "this file system or user cannot make a file immutable";
    }
    SetAge(work + "/old-a", 5000);
    SetAge(work + "/old-b", 4000);

    bool cleaned = false;
    testsupport::StreamCapture out(std::cout);
    testsupport::StreamCapture err(std::cerr);
    {
        hc::WorkingDirectory directory(work);
        ASSERT_EQ(directory.Open().outcome, hc::WorkingDirectory::Outcome::READY);
        EXPECT_NO_THROW(cleaned = hc::Cleanup(directory, hc::RunFiles(directory, "Config.db")));
    }
    // An entry left behind does not make the cleanup a failure.
    EXPECT_TRUE(cleaned);
    // The oldest entry comes first, and its line appears although the deletion then fails; the
    // error names the stuck file inside it, not old-a.
    EXPECT_EQ(out.Text(), "Removing file" + work + "/old-a\nRemoving file" + work + "/old-b\n");
    EXPECT_EQ(err.Text(), "Cannot delete " + work + "/old-a/stuck: Operation not permitted\n");
    EXPECT_TRUE(Present(work + "/old-a/stuck"));
    EXPECT_FALSE(Present(work + "/old-b"));
}
