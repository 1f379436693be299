/*
 * Checks which paths the directory walker reports, in what order, and when it stops. Small trees
 * with links are built in a scratch directory, and the visitor passed to the walker collects what
 * it is given. On a tree without loops the result must equal that of Poco's children-first
 * iterator, links to directories included. The other tests cover what goes beyond it: link loops,
 * very deep trees, a limit on entries, and a visitor that chooses where to descend. The root
 * itself is not reported.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <Poco/Exception.h>
#include <Poco/RecursiveDirectoryIterator.h>
#include <gtest/gtest.h>

#include "healthcommon/DirectoryWalker.h"
#include "support/ScratchDir.h"

using localhealthcheck::healthcommon::DirectoryWalker;

using testsupport::ScratchDir;

namespace {

std::vector<std::string> Walk(DirectoryWalker& walker, const std::string& root) {
    std::vector<std::string> visited;
    walker.Walk(root, [&visited](const std::string& path) { visited.push_back(path); });
    return visited;
}

std::vector<std::string> PocoWalk(const std::string& root) {
    std::vector<std::string> visited;
    // Braces are needed here: with parentheses the compiler would read a function declaration. The
    // default-constructed iterator marks the end.
    Poco::RecursiveDirectoryIterator<Poco::ChildrenFirstTraverse> it{std::string(root)}, end;
    for (; it != end; ++it) {
        visited.push_back(it.path().toString());
    }
    return visited;
}

TEST(DirectoryWalker, VisitsWhatPocosChildrenFirstIteratorVisitsOnATreeWithoutLoops) {
    ScratchDir dir;
    dir.WriteFile("tree/a/one", "1");
    dir.WriteFile("tree/a/b/two", "2");
    dir.WriteFile("tree/a/b/c/three", "3");
    dir.WriteFile("tree/z", "z");
    dir.WriteFile("outside/x/four", "4");
    ASSERT_EQ(0, ::symlink((dir / "outside").c_str(), (dir / "tree/a/linked").c_str()));
    ASSERT_EQ(0, ::symlink("one", (dir / "tree/a/filelink").c_str()));
    ASSERT_EQ(0, ::symlink("missing", (dir / "tree/dangling").c_str()));

    // The vectors are compared unsorted, so the order must match Poco's too. The trailing slash
    // must not lead to doubled separators in the paths. The twelve entries are seven real ones
    // under tree, the three links, and x and x/four reached through "linked".
    for (const std::string& root : {dir / "tree", dir / "tree/"}) {
        DirectoryWalker walker;
        const std::vector<std::string> ours = Walk(walker, root);
        EXPECT_EQ(PocoWalk(root), ours) << root;
        EXPECT_EQ(12u, ours.size()) << root;
        EXPECT_NE(ours.end(), std::find(ours.begin(), ours.end(), dir / "tree/a/linked/x/four")) << root;
        EXPECT_FALSE(walker.LimitReached());
    }
}

TEST(DirectoryWalker, DoesNotFollowLinkLoops) {
    ScratchDir dir;
    dir.WriteFile("tree/a/b/file", "f");
    // The first three links lead back to directories already being walked: tree/a twice and the
    // root once. The last two point at each other and so never resolve. Each link inside the tree
    // is reported once, as an entry, but not entered.
    ASSERT_EQ(0, ::symlink("..", (dir / "tree/a/b/up").c_str()));
    ASSERT_EQ(0, ::symlink(".", (dir / "tree/a/self").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "tree").c_str(), (dir / "tree/a/b/root").c_str()));
    ASSERT_EQ(0, ::symlink("../y", (dir / "tree/x").c_str()));
    ASSERT_EQ(0, ::symlink("tree/x", (dir / "y").c_str()));

    DirectoryWalker walker;
    std::vector<std::string> visited = Walk(walker, dir / "tree");
    std::sort(visited.begin(), visited.end());
    const std::vector<std::string> expected = {dir / "tree/a",        dir / "tree/a/b",    dir / "tree/a/b/file",
                                               dir / "tree/a/b/root", dir / "tree/a/b/up", dir / "tree/a/self",
                                               dir / "tree/x"};
    EXPECT_EQ(expected, visited);
    EXPECT_FALSE(walker.LimitReached());
}

TEST(DirectoryWalker, WalksVeryDeepTreesWithoutHoldingDirectoriesOpen) {
    ScratchDir dir;
    // 400 levels, while the process may hold only 256 files open.
    std::string path = dir.Path();
    for (int level = 0; level < 400; ++level) {
        path += "/d";
        ASSERT_EQ(0, ::mkdir(path.c_str(), 0755)) << level;
    }
    // Only the soft limit is lowered, so the process may raise it again afterwards. A walker
    // holding one directory open per level would need 400 descriptors and fail.
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
    rlimit few = saved;
    few.rlim_cur = 256;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &few));
    DirectoryWalker walker;
    std::size_t count = 0;
    std::size_t longest = 0;
    bool finished = false;
    // Exceptions are swallowed so that the limit is restored on every path; "finished" then stays
    // false and the check below fails the test.
    try {
        finished = walker.Walk(dir.Path(), [&](const std::string& entry) {
            ++count;
            longest = std::max(longest, entry.size());
        });
    } catch (...) {
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(finished);
    EXPECT_EQ(400u, count);
    EXPECT_EQ(path.size(), longest);
}

TEST(DirectoryWalker, StopsAtTheEntryLimitAcrossWalks) {
    ScratchDir dir;
    for (int i = 0; i < 6; ++i) {
        dir.WriteFile("tree/f" + std::to_string(i), "x");
    }
    // The limit belongs to the walker, not to one walk: after six entries, two of the eight are
    // left for the second walk.
    DirectoryWalker walker(8);
    EXPECT_EQ(6u, Walk(walker, dir / "tree").size());
    EXPECT_FALSE(walker.LimitReached());
    EXPECT_EQ(2u, Walk(walker, dir / "tree").size());
    EXPECT_TRUE(walker.LimitReached());
}

TEST(DirectoryWalker, AnExaminingVisitorDecidesWhereTheWalkDescends) {
    ScratchDir dir;
    dir.WriteFile("tree/skip/hidden", "x");
    dir.WriteFile("tree/enter/seen", "x");
    ASSERT_EQ(0, ::symlink("..", (dir / "tree/enter/up").c_str()));
    std::vector<std::string> visited;
    DirectoryWalker walker;
    // Returning an identity lets the walk descend, and returning nothing keeps it out, so "hidden"
    // is never seen. The identity is device and inode from stat, which follows links, so "up"
    // yields that of the tree itself. The lambda needs its return type spelled out because its two
    // returns differ in type.
    walker.WalkExamined(dir / "tree", [&](const std::string& path) -> std::optional<DirectoryWalker::DirectoryId> {
        visited.push_back(path.substr(dir.Path().size()));
        struct stat status {};
        if (path.find("skip") != std::string::npos || ::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return std::nullopt;
        }
        return DirectoryWalker::DirectoryId{status.st_dev, status.st_ino};
    });
    std::sort(visited.begin(), visited.end());
    // The link back up leads to a directory already being walked: not entered again.
    EXPECT_EQ((std::vector<std::string>{"/tree/enter", "/tree/enter/seen", "/tree/enter/up", "/tree/skip"}), visited);
}

TEST(DirectoryWalker, RootThatIsNoDirectoryThrowsPocoException) {
    ScratchDir dir;
    const std::string file = dir.WriteFile("file", "x");
    DirectoryWalker walker;
    auto ignore = [](const std::string&) {};
    // A root that cannot be walked is an error, not an empty walk, whether it is a plain file or
    // does not exist.
    EXPECT_THROW(walker.Walk(file, ignore), Poco::Exception);
    EXPECT_THROW(walker.Walk(dir / "missing", ignore), Poco::Exception);
}

}  // namespace
