#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/ScratchDir.h"
#include "util/TrustedDirectory.h"

using util::TrustedDirectory;

namespace {

struct stat StatOf(mode_t mode, uid_t owner) {
    struct stat info = {};
    info.st_mode = mode;
    info.st_uid = owner;
    return info;
}

}  // namespace

TEST(TrustedDirectoryRule, OwnerWriteBitsAndStickyBitDecide) {
    const uid_t self = 501;
    const struct {
        const char* what;
        mode_t mode;
        uid_t owner;
        bool nextOwnerTrusted;
        std::string problem;
    } cases[] = {
        {"own, owner-only", S_IFDIR | 0700, self, false, ""},
        {"root's, readable by all", S_IFDIR | 0755, 0, false, ""},
        {"own, read-only", S_IFDIR | 0500, self, false, ""},
        {"another user's", S_IFDIR | 0700, 1000, true, "owned by user 1000"},
        {"another user's, sticky", S_IFDIR | 01777, 1000, true, "owned by user 1000"},
        {"group-writable", S_IFDIR | 0770, 0, true, "writable by group or others"},
        {"world-writable", S_IFDIR | 0757, self, true, "writable by group or others"},
        {"sticky, world-writable, next is trusted", S_IFDIR | 01777, 0, true, ""},
        {"sticky, group-writable, next is trusted", S_IFDIR | 01770, self, true, ""},
        {"sticky, world-writable, next is another's", S_IFDIR | 01777, 0, false, "writable by group or others"},
        {"a link", S_IFLNK | 0777, 0, true, "not a directory"},
        {"a FIFO", S_IFIFO | 0600, 0, true, "not a directory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrustedDirectory::TrustProblem(StatOf(c.mode, c.owner), self, c.nextOwnerTrusted), c.problem)
            << c.what;
    }
}

TEST(TrustedDirectory, EveryComponentFromTheRootIsCheckedAndTheFirstBadOneNamed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give directories away";
    }
    testsupport::ScratchDir scratch;
    std::string base;
    ASSERT_TRUE(TrustedDirectory::Resolve(scratch.Path(), base));
    const std::string a = scratch.MakeDir("a");
    const std::string b = scratch.MakeDir("a/b");
    const std::string c = scratch.MakeDir("a/b/c");
    const struct {
        const char* what;
        mode_t aMode;
        uid_t aOwner;
        uid_t bOwner;
        std::string component;
        std::string problem;
    } cases[] = {
        {"all root's", 0755, 0, 0, "", ""},
        {"sticky shared directory above a root's one", 01777, 0, 0, "", ""},
        {"sticky shared directory above another user's one", 01777, 0, 4242, base + "/a/b", "owned by user 4242"},
        {"world-writable directory above", 0777, 0, 0, base + "/a", "writable by group or others"},
        {"another user's directory above", 0755, 4242, 0, base + "/a", "owned by user 4242"},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(::chmod(a.c_str(), k.aMode), 0);
        ASSERT_EQ(::chown(a.c_str(), k.aOwner, 0), 0);
        ASSERT_EQ(::chown(b.c_str(), k.bOwner, 0), 0);
        TrustedDirectory chain;
        const bool opened = chain.Open(base + "/a/b/c") && chain.CheckLast(false);
        EXPECT_EQ(opened, k.problem.empty()) << k.what;
        EXPECT_EQ(chain.ProblemComponent(), k.component) << k.what;
        EXPECT_EQ(chain.Problem(), k.problem) << k.what;
    }
    ::chown(a.c_str(), 0, 0);
    ::chown(b.c_str(), 0, 0);
    (void)c;
}

TEST(TrustedDirectory, ALinkOnTheWayIsNeverFollowed) {
    testsupport::ScratchDir scratch;
    std::string base;
    ASSERT_TRUE(TrustedDirectory::Resolve(scratch.Path(), base));
    scratch.MakeDir("real/inner");
    ASSERT_EQ(::symlink((base + "/real").c_str(), (base + "/alias").c_str()), 0);
    TrustedDirectory chain;
    EXPECT_FALSE(chain.Open(base + "/alias/inner"));
    EXPECT_TRUE(chain.Error() == ELOOP || chain.Error() == ENOTDIR) << chain.Error();
    EXPECT_EQ(chain.ProblemComponent(), base + "/alias");

    TrustedDirectory resolved;
    std::string path;
    ASSERT_TRUE(TrustedDirectory::Resolve(base + "/alias/inner", path));
    EXPECT_TRUE(resolved.Open(path) && resolved.CheckLast(false)) << resolved.ProblemComponent() << resolved.Problem();
    EXPECT_EQ(resolved.Path(), base + "/real/inner");
}
