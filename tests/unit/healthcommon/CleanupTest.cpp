#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include "healthcommon/Cleanup.h"
#include "healthcommon/ReportFileWriter.h"
#include "healthcommon/RunFiles.h"
#include "healthcommon/WorkingDirectory.h"
#include "support/FileContent.h"
#include "support/ScratchDir.h"
#include "support/StreamCapture.h"

namespace hc = localhealthcheck::healthcommon;

namespace {

// Gives an entry (a link itself, not its target) a modification time of base + age seconds ago.
void SetAge(const std::string& path, int ageSeconds) {
    // Counting from a fixed moment instead of the clock makes the order of entries the same on
    // every run. A negative age gives a later time: -5000 becomes 1700005000, newer than an entry
    // of age 0.
    const time_t base = 1700000000;
    const timespec times[2] = {{base - ageSeconds, 0}, {base - ageSeconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Uses lstat, so a link counts as present even when its target is missing, and a deleted link is
// not mistaken for its surviving target.
bool Present(const std::string& path) {
    struct stat info = {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::set<std::string> Names(const std::string& directory) {
    std::set<std::string> names;
    for (Poco::DirectoryIterator it(directory), end; it != end; ++it) {
        names.insert(it.name());
    }
    return names;
}

std::string EntryName(int age) {
    return "VexlorHealthCheckResult_" + std::to_string(age) + ".json";
}

// A working directory holding `count` result files, the one named by age 0 the newest.
class CleanupTest : public ::testing::Test {
protected:
    // The initializers depend on the order in which the members are declared: work_ is built from
    // dir_, and copy_ from work_.
    CleanupTest() : work_(dir_.Sub("localhealthcheck")), copy_(work_ + "/Config.db") {
        Poco::File(work_).createDirectory();
        Poco::File(dir_.Sub("outside")).createDirectory();
        dir_.Write("outside/precious.txt", "keep");
        Poco::File(dir_.Sub("outside/sub")).createDirectory();
        dir_.Write("outside/sub/deeper.txt", "keep too");
    }

    void AddResults(int count, int firstAge = 0) {
        // Neighbouring entries lie ten seconds apart, so no two share a time and the order of
        // deletion is fixed.
        for (int age = firstAge; age < firstAge + count; ++age) {
            dir_.Write("localhealthcheck/" + EntryName(age), "{}");
            SetAge(work_ + "/" + EntryName(age), age * 10);
        }
    }

    // Cleans the working directory as a run does, after opening and locking it; a run with
    // reports (the detail and the concise one) keeps them.
    bool Clean(const std::vector<std::string>& reports = {}) {
        ::chmod(work_.c_str(), 0700);  // whatever the umask
        hc::WorkingDirectory directory(work_);
        EXPECT_EQ(directory.Open().outcome, hc::WorkingDirectory::Outcome::READY);
        const hc::RunFiles files = reports.empty() ? hc::RunFiles(directory, "Config.db")
                                                   : hc::RunFiles(directory, "Config.db", reports.at(0), reports.at(1));
        return hc::Cleanup(directory, files);
    }

    void ExpectOutsideIntact() {
        EXPECT_TRUE(Present(dir_.Sub("outside/precious.txt")));
        EXPECT_TRUE(Present(dir_.Sub("outside/sub/deeper.txt")));
    }

    testsupport::ScratchDir dir_;
    std::string work_;
    std::string copy_;
};

}  // namespace

TEST_F(CleanupTest, KeepsTheNewestEntriesAndAnnouncesEachDeletionOldestFirst) {
    // The limit of 21 is tested from both sides: 21 entries lose none and 22 lose one. With 25,
    // ages 24, 23, 22 and 21 go in that order, and ages 0 to 20 stay.
    const struct {
        int entries;
        int deleted;
    } cases[] = {{20, 0}, {21, 0}, {22, 1}, {25, 4}};
    for (const auto& c : cases) {
        Poco::File(work_).remove(true);
        Poco::File(work_).createDirectory();
        AddResults(c.entries);
        testsupport::StreamCapture out(std::cout);
        EXPECT_TRUE(Clean());
        std::string expected;
        for (int age = c.entries - 1; age >= c.entries - c.deleted; --age) {
            // No space separates the message from the path; the comparison is exact, so changing
            // the printed text breaks it.
            expected += "Removing file" + work_ + "/" + EntryName(age) + "\n";
        }
        EXPECT_EQ(out.Text(), expected) << c.entries << " entries";
        std::set<std::string> kept;
        for (int age = 0; age < c.entries - c.deleted; ++age) {
            kept.insert(EntryName(age));
        }
        EXPECT_EQ(Names(work_), kept) << c.entries << " entries";
    }
}

TEST_F(CleanupTest, DeletesTheWorkingCopyFirstAndCountsEverythingElse) {
    AddResults(20);
    dir_.Write("localhealthcheck/Config.db", "stale copy");
    Poco::File(work_ + "/olddir/nested").createDirectories();
    dir_.Write("localhealthcheck/olddir/nested/file", "x");
    // Set after the directory is filled, because creating an entry in a directory renews its
    // modification time. Twenty results, this directory and stray.txt make 22 entries, so just the
    // oldest, this one, goes. Were Config.db counted as well, stray.txt would go too.
    SetAge(work_ + "/olddir", 100000);
    dir_.Write("localhealthcheck/stray.txt", "x");
    SetAge(work_ + "/stray.txt", 50000);
    testsupport::StreamCapture out(std::cout);
    EXPECT_TRUE(Clean());
    EXPECT_FALSE(Present(copy_)) << "the copy is not announced, just deleted";
    EXPECT_FALSE(Present(work_ + "/olddir"));
    EXPECT_EQ(out.Text(), "Removing file" + work_ + "/olddir\n");
    EXPECT_EQ(Names(work_).size(), 21u);
}

TEST_F(CleanupTest, WorkingCopyThatIsADirectoryIsDeletedRecursively) {
    Poco::File(copy_ + "/inner").createDirectories();
    dir_.Write("localhealthcheck/Config.db/inner/x", "x");
    EXPECT_TRUE(Clean());
    EXPECT_FALSE(Present(copy_));
}

TEST_F(CleanupTest, LinksAreRemovedAsLinksAndNeverFollowed) {
    AddResults(21);
    const std::string outside = dir_.Sub("outside");
    // Each link is older than the oldest result, whose age is 200, so with olddir there are five
    // surplus entries above the 21 results and all five are deleted. The targets cover a
    // directory, a file, nothing at all, and the parent of the working directory.
    const struct {
        const char* name;
        std::string target;
        int age;
    } links[] = {
        {"dir-link", outside, 1000},
        {"file-link", outside + "/precious.txt", 1001},
        {"dangling-link", dir_.Sub("nothing-here"), 1002},
        {"up-link", "..", 1003},
    };
    for (const auto& link : links) {
        ASSERT_EQ(::symlink(link.target.c_str(), (work_ + "/" + link.name).c_str()), 0);
        SetAge(work_ + "/" + link.name, link.age);
    }
    // An old directory holding a link to the outside directory.
    Poco::File(work_ + "/olddir").createDirectory();
    ASSERT_EQ(::symlink(outside.c_str(), (work_ + "/olddir/inner-link").c_str()), 0);
    SetAge(work_ + "/olddir", 2000);
    // The working copy itself a link to the outside directory, named with a trailing separator.
    ASSERT_EQ(::symlink(outside.c_str(), copy_.c_str()), 0);

    testsupport::StreamCapture out(std::cout);
    EXPECT_TRUE(Clean());
    ExpectOutsideIntact();
    EXPECT_FALSE(Present(copy_));
    for (const auto& link : links) {
        EXPECT_FALSE(Present(work_ + "/" + link.name)) << link.name;
    }
    EXPECT_FALSE(Present(work_ + "/olddir"));
    EXPECT_EQ(Names(work_).size(), 21u);
    // Following up-link would have led the deletion into the parent directory, and so back to the
    // working directory itself.
    EXPECT_TRUE(Present(dir_.Sub("localhealthcheck")));
}

TEST_F(CleanupTest, CurrentReportsStayWhateverTheirTimesAndCountAmongTheKept) {
    // Entries dated in the future (the clock was set back): by time, this run's reports are the oldest.
    const struct {
        int futureEntries;
        int deleted;
    } cases[] = {{19, 0}, {21, 2}, {25, 6}};
    const std::vector<std::string> reports = {"VexlorHealthCheckResult_now.json", "VexlorHealthCheckResult_now.txt"};
    for (const auto& c : cases) {
        Poco::File(work_).remove(true);
        Poco::File(work_).createDirectory();
        AddResults(c.futureEntries);
        // Replaces the ages set by AddResults with times from 1701000000 upwards, while the
        // reports below get 1700000000. By time alone the reports would be the first to go.
        for (int age = 0; age < c.futureEntries; ++age) {
            SetAge(work_ + "/" + EntryName(age), -1000000 - age);
        }
        for (const std::string& report : reports) {
            dir_.Write("localhealthcheck/" + report, "report");
            SetAge(work_ + "/" + report, 0);
        }
        testsupport::StreamCapture out(std::cout);
        EXPECT_TRUE(Clean(reports));
        EXPECT_TRUE(Present(work_ + "/" + reports[0])) << c.futureEntries;
        EXPECT_TRUE(Present(work_ + "/" + reports[1])) << c.futureEntries;
        // The two reports take up places within the limit: 25 entries and 2 reports make 27, so 6
        // entries go and 21 names remain. With 19 entries the total is exactly 21 and nothing
        // goes.
        const std::size_t expected = std::min<std::size_t>(c.futureEntries + 2, hc::KEPT_WORKING_DIRECTORY_ENTRIES);
        EXPECT_EQ(Names(work_).size(), expected) << c.futureEntries;
        EXPECT_EQ(out.Text().find("VexlorHealthCheckResult_now"), std::string::npos) << out.Text();
    }
}

TEST_F(CleanupTest, LeftoverTempFilesAreRemovedWithoutCountingOrAnnouncement) {
    AddResults(21);
    const std::string leftover = std::string(hc::REPORT_TEMP_PREFIX) + "0123456789abcdef";
    dir_.Write("localhealthcheck/" + leftover, "{\"OverallHealth\":\"Hea");
    // Pruning by age would spare the newest entry, so its removal must come from its name.
    SetAge(work_ + "/" + leftover, -5000);  // the newest entry
    testsupport::StreamCapture out(std::cout);
    EXPECT_TRUE(Clean());
    EXPECT_FALSE(Present(work_ + "/" + leftover));
    EXPECT_EQ(out.Text(), "") << "21 result files: nothing to prune, the leftover is no entry";
    EXPECT_EQ(Names(work_).size(), 21u);
}

// What becomes of one file beside 21 old result files, with the lock and without it: only what
// runs make for themselves goes silently; everything else is an entry like any other.
TEST_F(CleanupTest, OnlyTheRunsOwnFilesGoSilentlyAndAnotherRunsFreshOnesStayWithoutTheLock) {
    enum Fate { REMOVED, STAYS_UNCOUNTED, ENTRY };
    const std::string ownCopy = "Config.db." + std::to_string(::getpid());
    const std::string temp = std::string(hc::REPORT_TEMP_PREFIX) + "0123456789abcdef";
    const struct {
        std::string name;
        int ageSeconds;
        Fate locked;
        Fate lockless;
    } files[] = {
        {temp, 60, REMOVED, STAYS_UNCOUNTED},
        {temp, 7200, REMOVED, REMOVED},
        {std::string(hc::REPORT_TEMP_PREFIX) + "notes", 7200, ENTRY, ENTRY},
        {"Config.db", 60, REMOVED, ENTRY},
        {"Config.db-wal", 60, REMOVED, ENTRY},
        {ownCopy, 60, ENTRY, REMOVED},
        {ownCopy + "-shm", 60, ENTRY, REMOVED},
        {"Config.db.99999", 60, ENTRY, STAYS_UNCOUNTED},
        {"Config.db.99999-journal", 60, ENTRY, STAYS_UNCOUNTED},
        {"Config.db.88888", 7200, ENTRY, REMOVED},
        {"Config.db.88888-wal", 7200, ENTRY, REMOVED},
        {"Config.db.bak", 7200, ENTRY, ENTRY},
        {"Config.db-old", 7200, ENTRY, ENTRY},
        {"Config.db.", 7200, ENTRY, ENTRY},
        {"Config.db.123x", 7200, ENTRY, ENTRY},
        {"Config.db.123-old", 7200, ENTRY, ENTRY},
        {"Config.db-archive", 7200, ENTRY, ENTRY},  // a directory
    };
    for (const bool locked : {true, false}) {
        for (const auto& f : files) {
            const std::string description =
                f.name + " aged " + std::to_string(f.ageSeconds) + (locked ? " locked" : "");
            Poco::File(work_).remove(true);
            Poco::File(work_).createDirectory();
            AddResults(21);
            if (f.name == "Config.db-archive") {
                Poco::File(work_ + "/" + f.name).createDirectory();
                dir_.Write("localhealthcheck/" + f.name + "/support.tar", "x");
            } else {
                dir_.Write("localhealthcheck/" + f.name, "x");
            }
            const timespec times[2] = {{::time(nullptr) - f.ageSeconds, 0}, {::time(nullptr) - f.ageSeconds, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (work_ + "/" + f.name).c_str(), times, 0), 0);
            ::chmod(work_.c_str(), 0700);
            hc::WorkingDirectory directory(work_, [locked](int fd, int operation) {
                errno = ENOLCK;
                return locked ? ::flock(fd, operation) : -1;
            });
            ASSERT_EQ(directory.Open().outcome, hc::WorkingDirectory::Outcome::READY);
            testsupport::StreamCapture out(std::cout);
            EXPECT_TRUE(hc::Cleanup(directory, hc::RunFiles(directory, "Config.db")));
            const Fate fate = locked ? f.locked : f.lockless;
            EXPECT_EQ(Present(work_ + "/" + f.name), fate != REMOVED) << description;
            // Newer than every result file: an entry makes the oldest of them go.
            EXPECT_EQ(out.Text(), fate == ENTRY ? "Removing file" + work_ + "/" + EntryName(20) + "\n" : "")
                << description;
        }
    }
}

TEST_F(CleanupTest, FilesBesideTheWorkingCopyGoWithItAndAreNotCounted) {
    AddResults(21);
    // The suffixes are those SQLite gives to its rollback journal, write-ahead log and shared
    // memory file; the empty one makes the copy itself.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        dir_.Write(std::string("localhealthcheck/Config.db") + suffix, "x");
    }
    testsupport::StreamCapture out(std::cout);
    EXPECT_TRUE(Clean());
    EXPECT_EQ(out.Text(), "") << "no result file makes way for them";
    EXPECT_EQ(Names(work_).size(), 21u);
    EXPECT_FALSE(Present(copy_ + "-shm"));
}

TEST_F(CleanupTest, AnOldDirectoryGoesAtAnyDepthWithoutFollowingLinks) {
    // Far deeper than a path may be long, made step by step from the directory above.
    constexpr int DEPTH = 2500;
    AddResults(21);
    int fd = ::open(work_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::mkdirat(fd, "deep", 0700), 0);
    // Each step opens the next directory relative to the current one and only then closes the
    // current one, so a single descriptor is carried down and no long path is needed. Every level
    // adds two characters, about 5000 in all, beyond Linux's limit of 4096 for a path. Levels 0,
    // 500, 1000, 1500 and 2000 also get a file and a link to the outside directory.
    for (int level = 0; level < DEPTH; ++level) {
        const int inner = ::openat(fd, level == 0 ? "deep" : "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = inner;
        ASSERT_GE(fd, 0) << level;
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << level;
        if (level % 500 == 0) {
            ASSERT_EQ(::symlinkat(dir_.Sub("outside").c_str(), fd, "link"), 0);
            const int file = ::openat(fd, "file", O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(file, 0);
            ::close(file);
        }
    }
    ::close(fd);
    // Done last, since the entries made inside "deep" renewed its time; as the oldest of 22
    // entries it is the one to go.
    SetAge(work_ + "/deep", 100000);
    testsupport::StreamCapture out(std::cout);
    EXPECT_TRUE(Clean());
    EXPECT_EQ(out.Text(), "Removing file" + work_ + "/deep\n");
    EXPECT_FALSE(Present(work_ + "/deep"));
    EXPECT_EQ(Names(work_).size(), 21u);
    ExpectOutsideIntact();
}

// Two runs without the lock prune the same old directories at the same moment: neither
// complains about what the other removed first, and together they remove them all.
TEST_F(CleanupTest, RunsPruningTheSameOldEntriesAtOnceAllSucceed) {
    constexpr int ROUNDS = 5;
    // Many small directories: every one is a moment where the other run may have removed what
    // this one is about to open.
    constexpr int OLD_DIRECTORIES = 300;
    constexpr int RUNS = 2;
    for (int round = 0; round < ROUNDS; ++round) {
        Poco::File(work_).remove(true);
        Poco::File(work_).createDirectory();
        AddResults(21);
        for (int d = 0; d < OLD_DIRECTORIES; ++d) {
            const std::string old = "localhealthcheck/old-dir-" + std::to_string(d);
            Poco::File(dir_.Sub(old + "/inner")).createDirectories();
            dir_.Write(old + "/inner/file", "x");
            SetAge(dir_.Sub(old), 100000 + d);
        }
        ::chmod(work_.c_str(), 0700);
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> runs;
        for (int run = 0; run < RUNS; ++run) {
            const std::string errors = dir_.Sub("errors-" + std::to_string(run));
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(start[1]);
                const int null = ::open("/dev/null", O_WRONLY);
                const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(null, 1);
                ::dup2(errorFile, 2);
                hc::WorkingDirectory directory(work_, [](int, int) {
                    errno = ENOLCK;
                    return -1;
                });
                char go = 0;
                const bool ready =
                    directory.Open().outcome == hc::WorkingDirectory::Outcome::READY && ::read(start[0], &go, 1) == 0;
                try {
                    std::_Exit(ready && hc::Cleanup(directory, hc::RunFiles(directory, "Config.db")) ? 0 : 2);
                } catch (...) {
                    std::_Exit(3);
                }
            }
            runs.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);  // both start now
        for (int run = 0; run < RUNS; ++run) {
            int status = 0;
            ASSERT_EQ(::waitpid(runs[run], &status, 0), runs[run]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << " run " << run;
            EXPECT_EQ(testsupport::ReadAll(dir_.Sub("errors-" + std::to_string(run))), "") << "round " << round;
        }
        // Which results stay is not this test's matter: a directory the other run is emptying is
        // new by its time, and may be kept in place of a result.
        for (const std::string& name : Names(work_)) {
            EXPECT_EQ(name.rfind("old-dir-", 0), std::string::npos) << name << " round " << round;
        }
    }
}
