/*
 * Checks when WorkingDirectory lets the tool use a folder. Open creates a missing folder with mode
 * 0700, refuses what is no real directory or is under the control of others, and takes a lock that
 * lasts as long as the object. Refusals come back as an Outcome, while a missing parent throws
 * std::system_error. Descriptor, CheckedPath and LockProblem are read after Open. Two tests give
 * folders to another user and are skipped unless run as root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <Poco/File.h>

#include "healthcommon/WorkingDirectory.h"
#include "support/ScratchDir.h"

namespace hc = localhealthcheck::healthcommon;
using Outcome = hc::WorkingDirectory::Outcome;

namespace {

// realpath allocates its result with malloc, hence the free deleter. Expected paths go through
// here because the scratch folder may itself lie below a link, as /tmp does on macOS; a path that
// cannot be resolved comes back as given.
std::string RealPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? real.get() : path;
}

mode_t PermissionsOf(const std::string& path) {
    struct stat info = {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(WorkingDirectory, MissingDirectoryIsCreatedOwnerOnlyWhateverTheUmask) {
    testsupport::ScratchDir dir;
    // Umask 0 takes nothing away, so 0700 can only come from the mode the code asks for. It
    // applies to the whole process and is restored before any assertion.
    const mode_t previous = ::umask(0);
    hc::WorkingDirectory directory(dir.Sub("work"));
    const Outcome outcome = directory.Open().outcome;
    ::umask(previous);
    EXPECT_EQ(outcome, Outcome::READY);
    EXPECT_EQ(PermissionsOf(dir.Sub("work")), 0700u);
    EXPECT_GE(directory.Descriptor(), 0);
}

TEST(WorkingDirectory, AnythingButARealDirectoryIsRefusedAndLeftAlone) {
    const struct {
        const char* what;
        void (*plant)(const testsupport::ScratchDir&, const std::string& path);
    } cases[] = {
        {"a file", [](const testsupport::ScratchDir& d, const std::string&) { d.Write("work", "x"); }},
        {"a link to a directory",
         [](const testsupport::ScratchDir& d, const std::string& path) {
             ASSERT_EQ(::symlink(d.Sub("outside").c_str(), path.c_str()), 0);
         }},
        {"a dangling link",
         [](const testsupport::ScratchDir& d, const std::string& path) {
             ASSERT_EQ(::symlink(d.Sub("nothing").c_str(), path.c_str()), 0);
         }},
        {"a FIFO", [](const testsupport::ScratchDir&, const std::string& path) { ::mkfifo(path.c_str(), 0600); }},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDir dir;
        Poco::File(dir.Sub("outside")).createDirectory();
        ::chmod(dir.Sub("outside").c_str(), 0700);
        const std::string path = dir.Sub("work");
        c.plant(dir, path);
        hc::WorkingDirectory directory(path);
        EXPECT_EQ(directory.Open().outcome, Outcome::NOT_A_DIRECTORY) << c.what;
        // In the case of the link to a directory, a mode change made through the link would show
        // here.
        EXPECT_EQ(PermissionsOf(dir.Sub("outside")), 0700u) << c.what;
        struct stat info = {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << c.what << ": still there";
    }
}

TEST(WorkingDirectory, DirectoryWritableByOthersIsNotTrusted) {
    testsupport::ScratchDir dir;
    Poco::File(dir.Sub("work")).createDirectory();
    ::chmod(dir.Sub("work").c_str(), 01777);
    hc::WorkingDirectory directory(dir.Sub("work"));
    // The folder is the test user's own, so the write bits of 01777 are the only ground for
    // refusal; the sticky bit does not excuse them.
    const hc::WorkingDirectory::Result opened = directory.Open();
    EXPECT_EQ(opened.outcome, Outcome::NOT_TRUSTED);
    EXPECT_EQ(opened.reason, "writable by group or others");
    EXPECT_EQ(PermissionsOf(dir.Sub("work")), 01777u) << "a directory it did not make keeps its mode";
}

TEST(WorkingDirectory, AnotherUsersDirectoryIsNotTrusted) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the directory away";
    }
    testsupport::ScratchDir dir;
    Poco::File(dir.Sub("work")).createDirectory();
    ::chmod(dir.Sub("work").c_str(), 0700);
    // Mode 0700 leaves the foreign owner as the only ground for refusal.
    ASSERT_EQ(::chown(dir.Sub("work").c_str(), 4242, 4242), 0);
    hc::WorkingDirectory directory(dir.Sub("work"));
    const hc::WorkingDirectory::Result opened = directory.Open();
    EXPECT_EQ(opened.outcome, Outcome::NOT_TRUSTED);
    EXPECT_EQ(opened.reason, "owned by user 4242");
}

TEST(WorkingDirectory, ParentOthersControlIsRefusedBeforeAnythingIsMadeInIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the directory away";
    }
    testsupport::ScratchDir dir;
    const std::string logs = dir.MakeDir("Logs");
    ::chmod(logs.c_str(), 0755);
    // 0755 lets only the owner write, so the parent is refused for its owner, who could replace
    // whatever is made inside.
    ASSERT_EQ(::chown(logs.c_str(), 4242, 4242), 0);
    hc::WorkingDirectory directory(logs + "/work");
    const hc::WorkingDirectory::Result opened = directory.Open();
    EXPECT_EQ(opened.outcome, Outcome::NOT_TRUSTED);
    // The reason names the resolved parent, whereas a refusal of the folder itself, as in the test
    // above, gives no path.
    EXPECT_EQ(opened.reason, RealPath(logs) + " owned by user 4242");
    struct stat info = {};
    EXPECT_NE(::lstat((logs + "/work").c_str(), &info), 0) << "nothing made there";
}

TEST(WorkingDirectory, ReachedThroughALinkAboveItIsUsedByItsCheckedPath) {
    testsupport::ScratchDir dir;
    const std::string real = dir.MakeDir("real");
    ASSERT_EQ(::symlink(real.c_str(), dir.Sub("alias").c_str()), 0);
    hc::WorkingDirectory directory(dir.Sub("alias") + "/work");
    const hc::WorkingDirectory::Result opened = directory.Open();
    ASSERT_EQ(opened.outcome, Outcome::READY) << opened.reason;
    // The link alias is gone from the path, so pointing it elsewhere later does not redirect work
    // done through CheckedPath.
    EXPECT_EQ(directory.CheckedPath(), RealPath(real) + "/work");
}

TEST(WorkingDirectory, OneHolderOfTheLockAtATime) {
    testsupport::ScratchDir dir;
    const std::string path = dir.Sub("work");
    {
        hc::WorkingDirectory first(path);
        ASSERT_EQ(first.Open().outcome, Outcome::READY);
        // Both objects live in one process, so the lock has to exclude by object and not by
        // process.
        hc::WorkingDirectory second(path);
        EXPECT_EQ(second.Open().outcome, Outcome::IN_USE);
        std::vector<std::string> names;
        Poco::File(path).list(names);
        EXPECT_TRUE(names.empty()) << "the lock is no entry of the directory";
    }
    hc::WorkingDirectory after(path);
    EXPECT_EQ(after.Open().outcome, Outcome::READY) << "released with its holder";
}

TEST(WorkingDirectory, MissingParentThrows) {
    testsupport::ScratchDir dir;
    hc::WorkingDirectory directory(dir.Sub("no-such-parent/work"));
    EXPECT_THROW(directory.Open(), std::system_error);
}

TEST(WorkingDirectory, ALockTheFileSystemRefusesIsDoneWithout) {
    testsupport::ScratchDir dir;
    const struct {
        int error;
        Outcome outcome;
        std::string lockProblem;
    } cases[] = {
        {ENOLCK, Outcome::READY, "No locks available"},  // e.g. a network file system without locks
        {EINVAL, Outcome::READY, "Invalid argument"},
        {EWOULDBLOCK, Outcome::IN_USE, ""},
    };
    for (const auto& c : cases) {
        // Takes the place of the locking call: it returns -1 and reports through errno.
        // EWOULDBLOCK means that someone else holds the lock and stops the use; the other two
        // errors mean that locking does not work there, so Open goes on and keeps the error text
        // in LockProblem.
        hc::WorkingDirectory directory(dir.Sub("work"), [&c](int, int) {
            errno = c.error;
            return -1;
        });
        EXPECT_EQ(directory.Open().outcome, c.outcome) << c.lockProblem;
        EXPECT_EQ(directory.LockProblem(), c.lockProblem);
    }
}
