/*
 * Checks that FileRep::resolveLink turns the path of something that exists into its canonical form
 * and fails where a path leads nowhere. The test lays out files, links and a link loop in a
 * scratch directory, then passes a table of paths through the call.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "healthcommon/FileRep.h"
#include "support/ScratchDir.h"

using localhealthcheck::healthcommon::FileRep;

using testsupport::ScratchDir;

namespace {

TEST(FileRep, ResolveLinkGivesTheCanonicalPathOfWhatExists) {
    ScratchDir dir;
    // The scratch directory may itself lie behind a link, as /tmp does on macOS, so the expected
    // paths are built from its real path.
    char* realRoot = ::realpath(dir.Path().c_str(), nullptr);
    ASSERT_NE(nullptr, realRoot);
    const std::string root = realRoot;
    ::free(realRoot);
    dir.WriteFile("bin/agent", "x");
    dir.MakeDir("lib");
    ASSERT_EQ(0, ::symlink("bin/agent", (dir / "direct").c_str()));
    ASSERT_EQ(0, ::symlink("direct", (dir / "chain").c_str()));
    ASSERT_EQ(0, ::symlink("lib", (dir / "libdir").c_str()));
    ASSERT_EQ(0, ::symlink("missing", (dir / "dangling").c_str()));
    ASSERT_EQ(0, ::symlink("loopB", (dir / "loopA").c_str()));
    ASSERT_EQ(0, ::symlink("loopA", (dir / "loopB").c_str()));

    struct Case {
        const char* name;
        std::string path;
        bool ok;
        std::string expected;
    };
    const Case cases[] = {
        {"plain file", dir / "bin/agent", true, root + "/bin/agent"},
        {"link to a file", dir / "direct", true, root + "/bin/agent"},
        {"chain of links", dir / "chain", true, root + "/bin/agent"},
        {"link to a directory", dir / "libdir", true, root + "/lib"},
        {"dots", dir / "lib/../bin/./agent", true, root + "/bin/agent"},
        {"dangling link", dir / "dangling", false, ""},
        {"link loop", dir / "loopA", false, ""},
        {"nothing there", dir / "nothing", false, ""},
        {"empty path", "", false, ""},
    };
    for (const Case& c : cases) {
        // The marker shows whether a failed call touched the output: for the link loop it must
        // still read "unchanged".
        std::string resolved = "unchanged";
        EXPECT_EQ(c.ok, FileRep::resolveLink(c.path, resolved)) << c.name;
        EXPECT_EQ(c.ok ? c.expected : "unchanged", resolved) << c.name;
    }
}

}  // namespace
