/*
 * Checks FolderBoundary in two ways: IsInside compares two given path strings, and Contains first
 * follows the links on disk and then decides.
 */
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "healthcommon/FolderBoundary.h"
#include "support/ScratchDir.h"

namespace hc = localhealthcheck::healthcommon;

TEST(FolderBoundary, InsideMeansTheFolderOrBelowItOnRealPaths) {
    const struct {
        const char* folder;
        const char* path;
        bool inside;
    } cases[] = {
        {"/Applications/A.app/Contents/MacOS", "/Applications/A.app/Contents/MacOS", true},
        {"/Applications/A.app/Contents/MacOS", "/Applications/A.app/Contents/MacOS/Versions/A", true},
        {"/Applications/A.app/Contents/MacOS", "/Applications/A.app/Contents/MacOS-old", false},
        {"/Applications/A.app/Contents/MacOS", "/Applications/A.app/Contents", false},
        {"/Applications/A.app/Contents/MacOS", "/", false},
        {"/Applications/A.app/Contents/MacOS", "/usr/bin", false},
        {"/", "/usr/bin", true},
        {"/", "/", true},
        {"/Applications/A.app/Contents/MacOS", "", false},
        {"", "/usr/bin", false},
    };
    // The path ending in MacOS-old begins with the whole folder text yet lies outside, so a match
    // has to end at a separator. The folder "/" already ends in one and still contains /usr/bin.
    for (const auto& c : cases) {
        EXPECT_EQ(c.inside, hc::FolderBoundary::IsInside(c.folder, c.path)) << c.folder << " | " << c.path;
    }
}

TEST(FolderBoundary, ContainsDecidesWhereLinksLeadAfterAllAreResolved) {
    testsupport::ScratchDir dir;
    const std::string folder = dir.MakeDir("app/Versions/A");
    dir.MakeDir("outside");
    const struct {
        const char* link;
        const char* target;
        bool inside;
    } cases[] = {
        {"app/Versions/Current", "A", true},
        {"app/self", ".", true},
        {"app/up-and-back", "../app/Versions", true},
        {"app/out", "../outside", false},
        {"app/Versions/A/far-out", "../../../outside", false},
        {"app/root", "/", false},
        {"app/via-inside-link", "out", false},
        {"app/dangling", "missing", false},
    };
    const hc::FolderBoundary boundary(dir / "app");
    for (const auto& c : cases) {
        ASSERT_EQ(0, ::symlink(c.target, (dir / c.link).c_str())) << c.link;
    }
    // Only the final target counts: app/via-inside-link leads to app/out, which lies inside, but
    // that leads on to ../outside, so the answer is false.
    for (const auto& c : cases) {
        EXPECT_EQ(c.inside, boundary.Contains(dir / c.link)) << c.link;
    }
    EXPECT_TRUE(boundary.Contains(folder));
    // A boundary whose own folder does not exist contains nothing, not even a folder that does
    // exist.
    EXPECT_FALSE(hc::FolderBoundary(dir / "missing").Contains(folder));
}
