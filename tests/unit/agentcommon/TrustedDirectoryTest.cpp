/*
 * Tests whether a directory may be trusted, first as a pure rule over a made-up stat record, then
 * through OpenParentOf on real trees. OpenParentOf takes a path to an entry, walks to its parent
 * while following links, and gives back an outcome, a reason or an error, the open directory, its
 * link-free path and the entry's name. Expected texts are built from a resolved base path, because
 * the results name directories without links. Cases that need a foreign owner run as root and are
 * skipped otherwise.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/ScratchDir.h"
#include "util/TrustedDirectory.h"

using util::TrustedDirectory;
using Entry = TrustedDirectory::Entry;
using Outcome = TrustedDirectory::Outcome;

namespace {

// Gives the path with links resolved, or the path unchanged when realpath() fails. With a null
// buffer realpath() allocates the result, so the pointer frees it with free(); the returned string
// is a copy made before that.
std::string RealPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? real.get() : path;
}

// Builds a stat record with just type, permission bits and owner set, so that the rule can be
// tried with any owner without needing root.
struct stat StatOf(mode_t mode, uid_t owner) {
    struct stat info = {};
    info.st_mode = mode;
    info.st_uid = owner;
    return info;
}

}  // namespace

// The order of the checks shows in the expected texts. A root-owned link with mode 0777 is "not a
// directory", so the type comes before the write bits. Another user's 01777 directory is "owned by
// user 1000" although the next owner is trusted, so the sticky bit never excuses a foreign owner.
// For an accepted owner, 01777 passes when the next owner is trusted and counts as writable by
// others when not; 0770 without the sticky bit fails even with a trusted next owner.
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
    // Changing a directory's owner to another user needs privilege, so without root the cases
    // below cannot be set up.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give directories away";
    }
    testsupport::ScratchDir scratch;
    const std::string base = RealPath(scratch.Path());
    const std::string a = scratch.MakeDir("a");
    const std::string b = scratch.MakeDir("a/b");
    const std::string c = scratch.MakeDir("a/b/c");
    // The cases vary the attributes of a, b and c. With a at 01777 and b owned by 4242, the
    // expected reason names b's owner, not a's write bits. The last two cases share one tree and
    // differ in the entry kind: below a sticky c, an OWN entry passes while a SHARED one is
    // refused for c's write bits.
    const struct {
        const char* what;
        mode_t aMode;
        uid_t aOwner;
        uid_t bOwner;
        mode_t cMode;
        TrustedDirectory::Entry entry;
        std::string reason;
    } cases[] = {
        {"all root's", 0755, 0, 0, 0755, Entry::SHARED, ""},
        {"sticky shared directory above a root's one", 01777, 0, 0, 0755, Entry::SHARED, ""},
        {"sticky shared directory above another user's one", 01777, 0, 4242, 0755, Entry::SHARED,
         base + "/a/b owned by user 4242"},
        {"world-writable directory above", 0777, 0, 0, 0755, Entry::SHARED, base + "/a writable by group or others"},
        {"another user's directory above", 0755, 4242, 0, 0755, Entry::SHARED, base + "/a owned by user 4242"},
        {"sticky last directory, own entry", 0755, 0, 0, 01777, Entry::OWN, ""},
        {"sticky last directory, entries re-created by name", 0755, 0, 0, 01777, Entry::SHARED,
         base + "/a/b/c writable by group or others"},
    };
    // Each round sets all four varying attributes again, so nothing is left over from the case
    // before. The mode of b and the owner of c stay as they were created.
    for (const auto& k : cases) {
        ASSERT_EQ(::chmod(a.c_str(), k.aMode), 0);
        ASSERT_EQ(::chown(a.c_str(), k.aOwner, 0), 0);
        ASSERT_EQ(::chown(b.c_str(), k.bOwner, 0), 0);
        ASSERT_EQ(::chmod(c.c_str(), k.cMode), 0);
        // No "file" is ever created in c: the parent is what gets opened, and the last name need
        // not exist.
        const TrustedDirectory::Result result = TrustedDirectory::OpenParentOf(base + "/a/b/c/file", k.entry);
        EXPECT_EQ(result.outcome, k.reason.empty() ? Outcome::TRUSTED : Outcome::NOT_TRUSTED) << k.what;
        EXPECT_EQ(result.reason, k.reason) << k.what;
        // The directory is open exactly when the case is trusted; a refusal must not hand out a
        // usable descriptor.
        EXPECT_EQ(result.directory.Get() >= 0, k.reason.empty()) << k.what;
    }
    ::chown(a.c_str(), 0, 0);
    ::chown(b.c_str(), 0, 0);
}

TEST(TrustedDirectory, GivesTheOpenDirectoryItsPathWithoutLinksAndTheLastName) {
    testsupport::ScratchDir scratch;
    const std::string base = RealPath(scratch.Path());
    scratch.MakeDir("real/inner");
    // A relative target is resolved from the directory that holds the link, so this one leads to
    // base/real.
    ASSERT_EQ(::symlink("real", (base + "/relative").c_str()), 0);
    ASSERT_EQ(::symlink((base + "/real").c_str(), (base + "/absolute").c_str()), 0);
    // Passes through both other links: "relative" leads to base/real, ".." from there is base, and
    // "absolute" leads to base/real again, so the end is base/real/inner.
    ASSERT_EQ(::symlink("relative/../absolute/inner", (base + "/chained").c_str()), 0);
    // All five spellings name the same directory. A trailing slash must not give an empty last
    // name, and doubled slashes, "." and ".." must not appear in the resulting path.
    const struct {
        std::string path;
        std::string directory;
        std::string name;
    } cases[] = {
        {base + "/real/inner/log", base + "/real/inner", "log"},
        {base + "/relative/inner/work/", base + "/real/inner", "work"},
        {base + "/absolute/./inner//work", base + "/real/inner", "work"},
        {base + "/chained/work", base + "/real/inner", "work"},
        {base + "/real/inner/../inner/work", base + "/real/inner", "work"},
    };
    for (const auto& c : cases) {
        const TrustedDirectory::Result result = TrustedDirectory::OpenParentOf(c.path, Entry::OWN);
        // The walk starts at the root, so the directories above the scratch directory must pass
        // the check as well for this to hold.
        ASSERT_EQ(result.outcome, Outcome::TRUSTED) << c.path << ": " << result.reason;
        EXPECT_EQ(result.path, c.directory) << c.path;
        EXPECT_EQ(result.name, c.name) << c.path;
        struct stat opened = {};
        struct stat named = {};
        ASSERT_EQ(::fstat(result.directory.Get(), &opened), 0);
        ASSERT_EQ(::stat(c.directory.c_str(), &named), 0);
        // Equal inodes tie the open descriptor to the directory that the returned path names,
        // beyond the match of the strings.
        EXPECT_EQ(opened.st_ino, named.st_ino) << c.path;
    }
}

TEST(TrustedDirectory, ALinkOthersOwnIsRefusedAndLinksAreBounded) {
    testsupport::ScratchDir scratch;
    const std::string base = RealPath(scratch.Path());
    const std::string shared = scratch.MakeDir("shared");
    scratch.MakeDir("target");
    // World-writable with the sticky bit, like a shared temporary directory: others can add links
    // here, so a link's own owner has to be looked at.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // The link points at itself, so following it has no end. This is reported as UNREACHABLE with
    // an errno value, apart from a refusal for lack of trust.
    ASSERT_EQ(::symlink("loop", (base + "/loop").c_str()), 0);
    ASSERT_EQ(::symlink((base + "/target").c_str(), (shared + "/planted").c_str()), 0);
    ASSERT_EQ(::symlink((base + "/target").c_str(), (shared + "/own").c_str()), 0);

    const TrustedDirectory::Result loop = TrustedDirectory::OpenParentOf(base + "/loop/work", Entry::OWN);
    EXPECT_EQ(loop.outcome, Outcome::UNREACHABLE);
    EXPECT_EQ(loop.error, ELOOP);

    // The link was made by the account running the test, so it is followed even out of the shared
    // directory, and the result carries the target's path.
    const TrustedDirectory::Result own = TrustedDirectory::OpenParentOf(shared + "/own/work", Entry::OWN);
    EXPECT_EQ(own.outcome, Outcome::TRUSTED) << own.reason;
    EXPECT_EQ(own.path, base + "/target");

    // The expectations above need no privilege and have already run at this point.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a link away";
    }
    // lchown() changes the link itself; chown() would follow it and give away the target directory
    // instead.
    ASSERT_EQ(::lchown((shared + "/planted").c_str(), 4242, 4242), 0);
    const TrustedDirectory::Result planted = TrustedDirectory::OpenParentOf(shared + "/planted/work", Entry::OWN);
    EXPECT_EQ(planted.outcome, Outcome::NOT_TRUSTED);
    EXPECT_EQ(planted.reason, base + "/shared/planted is a link owned by user 4242");
    EXPECT_EQ(planted.directory.Get(), -1);
    // The same link passes for a tool run by the account that owns it.
    EXPECT_EQ(TrustedDirectory::OpenParentOf(shared + "/planted/work", Entry::OWN, 4242).outcome, Outcome::TRUSTED);
}
