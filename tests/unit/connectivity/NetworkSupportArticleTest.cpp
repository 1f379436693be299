/*
 * Tests where the network guide is found and how a path becomes a file address. The guide is
 * looked for relative to the executable first, and the configured location is the fallback.
 * Scratch directories stand in for an installation, so the tests do not depend on what is
 * installed.
 */
#include "connectivity/NetworkSupportArticle.h"

#include <string>

#include <gtest/gtest.h>

#include "support/ScratchDir.h"

namespace {

using localhealthcheck::connectivity::FileAddress;
using localhealthcheck::connectivity::LocateNetworkGuide;
using testsupport::ScratchDir;

// Taken from the executable's directory: prefix/bin with this path leads to prefix/share/doc.
const char* const RELATIVE_GUIDE = "../share/doc/vexlor-healthcheck/network-troubleshooting.md";
// The tests never create this file; they just compare the returned text.
const char* const CONFIGURED_GUIDE = "/usr/local/share/doc/vexlor-healthcheck/network-troubleshooting.md";

TEST(NetworkSupportArticleTest, GuideBesideTheExecutablesInstallationIsPreferred) {
    ScratchDir prefix;
    prefix.WriteFile("bin/vexlor-healthcheck", "");
    const std::string guide = prefix.WriteFile("share/doc/vexlor-healthcheck/network-troubleshooting.md", "# guide\n");
    EXPECT_EQ(LocateNetworkGuide(prefix / "bin/vexlor-healthcheck", RELATIVE_GUIDE, CONFIGURED_GUIDE), guide)
        << "the path is folded: no \"..\" in it";
}

TEST(NetworkSupportArticleTest, ConfiguredLocationWhenNoGuideIsBesideTheExecutable) {
    ScratchDir prefix;
    prefix.WriteFile("bin/vexlor-healthcheck", "");
    // A directory under the guide's own name shows that existence is not enough. The matching
    // executable, other/bin/vexlor-healthcheck, is never created, as its path is all that is
    // needed.
    prefix.MakeDir("other/share/doc/vexlor-healthcheck/network-troubleshooting.md");
    const struct {
        const char* name;
        std::string executable;
    } cases[] = {
        {"executable unknown", ""},
        {"no guide installed there", prefix / "bin/vexlor-healthcheck"},
        {"a directory where the guide should be", prefix / "other/bin/vexlor-healthcheck"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocateNetworkGuide(c.executable, RELATIVE_GUIDE, CONFIGURED_GUIDE), CONFIGURED_GUIDE) << c.name;
    }
}

TEST(NetworkSupportArticleTest, AbsoluteGuidePathIsTakenAsItIs) {
    ScratchDir elsewhere;
    const std::string guide = elsewhere.WriteFile("doc/network-troubleshooting.md", "# guide\n");
    // The guide lies outside the executable's installation, so this result shows that an absolute
    // path is not joined to it.
    EXPECT_EQ(LocateNetworkGuide("/opt/vexlor/bin/vexlor-healthcheck", guide, CONFIGURED_GUIDE), guide);
}

TEST(NetworkSupportArticleTest, FileAddressesAreEncodedWhereNeeded) {
    // Slashes stay as they are and the path's own first slash makes the third one after "file:".
    // Unencoded, "#" would start a fragment, "?" a query and "%" an escape, so "50%" becomes
    // "50%25".
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/share/doc/vexlor-healthcheck/network-troubleshooting.md",
         "file:///usr/share/doc/vexlor-healthcheck/network-troubleshooting.md"},
        {"/opt/Vexlor Tools/doc/guide.md", "file:///opt/Vexlor%20Tools/doc/guide.md"},
        {"/opt/a#b/50%/guide?.md", "file:///opt/a%23b/50%25/guide%3F.md"},
    };
    for (const auto& [path, address] : cases) {
        EXPECT_EQ(FileAddress(path), address) << path;
    }
}

}  // namespace
