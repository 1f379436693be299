/*
 * Tests the signature check of single files and the directory walk that applies it to libraries.
 * The fixture creates a root certificate and two signers under it, one for the expected team and
 * one for another, and the tests write small signed or unsigned files into a scratch directory.
 * VerifyFile is judged by its message, which names the step that failed. VerifyDirectory is judged
 * by the results it appends and the lines it logs, above all where symbolic links are involved.
 * ScriptedCodeSigning wraps the real service to bring about failures that files alone cannot.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "modules/macos/CodeSignatureVerifier.h"
#include "platform/standins/CmsCodeSigning.h"
#include "support/LogCapture.h"
#include "support/ScratchDir.h"
#include "support/TestPki.h"

using localhealthcheck::modules::macos::BINARY_EXTENSIONS;
using localhealthcheck::modules::macos::CodeSignatureResult;
using localhealthcheck::modules::macos::CodeSignatureVerifier;

using testsupport::LogCapture;
using testsupport::ScratchDir;

namespace {

const char* const TEAM = "TX4KD9WM2P";

// Counts lines of one priority that equal the text exactly, so a changed prefix or an extra suffix
// makes the count 0.
std::size_t Count(const LogCapture& log, int priority, const std::string& text) {
    const std::vector<std::string> lines = log.Lines(priority);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

// Counts by substring, for messages whose full text a test does not fix, and for proving that
// something was not logged.
std::size_t CountContaining(const LogCapture& log, const std::string& text) {
    std::size_t count = 0;
    for (const std::string& line : log.Lines()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}
constexpr int PRIO_ERROR = 3;
constexpr int PRIO_INFORMATION = 6;

// Forwards to a real service, except that CheckValidity can be made to answer a fixed
// status or to throw.
class ScriptedCodeSigning : public platform::CodeSigning {
public:
    // Only a reference is kept, so the real service must outlive this object.
    explicit ScriptedCodeSigning(const platform::CodeSigning& real) : real_(real) {}
    platform::CodeSigningStatus CreateStaticCode(const std::string& path,
                                                 std::unique_ptr<platform::StaticCode>& code) const override {
        return real_.CreateStaticCode(path, code);
    }
    platform::CodeSigningStatus CreateRequirement(const std::string& text,
                                                  std::unique_ptr<platform::CodeRequirement>& req) const override {
        return real_.CreateRequirement(text, req);
    }
    platform::CodeSigningStatus CheckValidity(const platform::StaticCode& code, std::uint32_t flags,
                                              const platform::CodeRequirement& req) const override {
        // Throwing comes first, so in that mode neither onCheck runs nor lastFlags changes.
        // onCheck runs before the real check, which lets a test change the disk in between.
        if (throws) {
            throw std::runtime_error("verifier ran out of luck");
        }
        if (onCheck) {
            onCheck();
        }
        lastFlags = flags;
        // A status of 0 means no script: the real service decides. Any other value is returned
        // without looking at the file.
        return status != 0 ? status : real_.CheckValidity(code, flags, req);
    }
    bool CopyErrorMessage(platform::CodeSigningStatus s, std::string& message) const override {
        return real_.CopyErrorMessage(s, message);
    }

    platform::CodeSigningStatus status = 0;
    bool throws = false;
    std::function<void()> onCheck;
    mutable std::uint32_t lastFlags = 0;

private:
    const platform::CodeSigning& real_;
};

class CodeSignatureVerifierTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so dir_ and ca_ must stay ahead of
    // signing_, which reads the root certificate from a file, and signing_ ahead of verifier_.
    // Both signers come from the same root, so the other team can fail only on the team
    // requirement, not on the chain.
    CodeSignatureVerifierTest()
        : ca_(testpki::MakeRootCa("Test Code Signing Root")),
          signing_(dir_.WriteFile("etc/anchors.pem", testpki::ToPem(ca_))),
          verifier_(TEAM, signing_) {
        testpki::CertificateOptions team;
        team.units = {TEAM};
        teamSigner_ = testpki::MakeCertificate(&ca_, team);
        testpki::CertificateOptions other;
        other.units = {"ZZ9OTHER00"};
        otherSigner_ = testpki::MakeCertificate(&ca_, other);
    }

    // Writes a file and signs it unless signer is null. The relative path is part of the content,
    // so files differ from each other. The space after \xFE is needed: a "c" directly behind it
    // would be read as another hex digit.
    std::string Signed(const std::string& relative, const testpki::Identity* signer) {
        const std::string path = dir_.WriteFile(relative, "\xCF\xFA\xED\xFE code of " + relative);
        if (signer != nullptr) {
            testpki::SignDetached(path, *signer);
        }
        return path;
    }

    // Sorted because the walk promises no order. The comparison is by byte, so upper case comes
    // before lower case: B.DYLIB, then a.dylib.
    static std::vector<std::string> Paths(const std::vector<CodeSignatureResult>& results) {
        std::vector<std::string> paths;
        for (const CodeSignatureResult& result : results) {
            paths.push_back(result.filePath);
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    ScratchDir dir_;
    testpki::Identity ca_;
    testpki::Identity teamSigner_;
    testpki::Identity otherSigner_;
    platform::CmsCodeSigning signing_;
    CodeSignatureVerifier verifier_;
};

TEST_F(CodeSignatureVerifierTest, VerifyFileNamesTheStepThatFailed) {
    const std::string good = Signed("good.dylib", &teamSigner_);
    const std::string unsignedLib = Signed("unsigned.dylib", nullptr);
    const std::string otherTeam = Signed("other.dylib", &otherSigner_);
    const std::string tampered = Signed("tampered.dylib", &teamSigner_);
    // Replaces the content after signing, so the signature no longer matches the file.
    dir_.WriteFile("tampered.dylib", "replaced bytes");

    struct Case {
        const char* name;
        std::string path;
        bool valid;
        std::string message;
    };
    const Case cases[] = {
        {"signed by the team", good, true, ""},
        {"unsigned", unsignedLib, false, "SecStaticCodeCheckValidity failed: code object is not signed at all"},
        {"other team", otherTeam, false,
         "SecStaticCodeCheckValidity failed: code failed to satisfy specified code requirement(s)"},
        {"tampered", tampered, false,
         "SecStaticCodeCheckValidity failed: invalid signature (code or signature have been modified)"},
        {"missing", dir_ / "missing.dylib", false,
         "SecStaticCodeCreateWithPath failed: cannot find code object on disk"},
        {"path not UTF-8", dir_ / "bad\xff.dylib", false, "Failed to create CFStringRef from path"},
        {"empty path", "", false, "Failed to create CFURLRef from path"},
    };
    for (const Case& c : cases) {
        const CodeSignatureResult result = verifier_.VerifyFile(c.path);
        EXPECT_EQ(c.path, result.filePath) << c.name;
        EXPECT_EQ(c.valid, result.isValid) << c.name;
        EXPECT_EQ(c.message, result.errorMessage) << c.name;
    }
}

TEST_F(CodeSignatureVerifierTest, RequirementProblemsAndUnknownStatuses) {
    const std::string good = Signed("good.dylib", &teamSigner_);
    // The quote in the team name spoils the requirement text, so parsing it fails. Below, \xc3
    // starts a UTF-8 sequence that never ends, so the step before that, making the string, already
    // fails.
    EXPECT_EQ("SecRequirementCreateWithString failed: invalid or corrupted code requirement(s)",
              CodeSignatureVerifier("TX4\"KD9", signing_).VerifyFile(good).errorMessage);
    EXPECT_EQ("Failed to create CFStringRef for requirement",
              CodeSignatureVerifier("TX4\xc3", signing_).VerifyFile(good).errorMessage);

    ScriptedCodeSigning scripted(signing_);
    // A status with no message text, for which the verifier is expected to print the number
    // instead.
    scripted.status = -12345;
    EXPECT_EQ("SecStaticCodeCheckValidity failed: Status code: -12345",
              CodeSignatureVerifier(TEAM, scripted).VerifyFile(good).errorMessage);
    EXPECT_EQ(16u, scripted.lastFlags);
}

// The walk appends to results and returns true even though two files are invalid: the return value
// tells whether the walk ran, not whether the signatures hold. Extensions match in any case, so
// B.DYLIB and Lib.Bundle are checked, while c.txt and the extensionless X get no result. Four
// files plus the earlier entry make five.
TEST_F(CodeSignatureVerifierTest, VerifyDirectoryValidatesLibrariesByExtensionAndSkipsLinks) {
    const std::string root = dir_.MakeDir("app");
    const std::string a = Signed("app/a.dylib", &teamSigner_);
    const std::string upper = Signed("app/B.DYLIB", nullptr);
    Signed("app/c.txt", nullptr);
    ASSERT_EQ(0, ::symlink("a.dylib", (dir_ / "app/d.dylib").c_str()));
    const std::string inFramework = Signed("app/X.framework/Versions/A/Lib.Bundle", &teamSigner_);
    Signed("app/X.framework/Versions/A/X", nullptr);
    const std::string plugin = Signed("app/Plugins/p.app", &otherSigner_);

    LogCapture log;
    std::vector<CodeSignatureResult> results{{"earlier", true, ""}};
    EXPECT_TRUE(verifier_.VerifyDirectory(root, results));

    ASSERT_EQ(5u, results.size());
    EXPECT_EQ("earlier", results[0].filePath);
    results.erase(results.begin());
    EXPECT_EQ((std::vector<std::string>{upper, plugin, inFramework, a}), Paths(results));
    for (const CodeSignatureResult& result : results) {
        EXPECT_EQ(result.filePath == a || result.filePath == inFramework, result.isValid) << result.filePath;
    }
    EXPECT_EQ(1u, Count(log, PRIO_INFORMATION, "[Health Check]: Skipping symlink file: " + (dir_ / "app/d.dylib")));
    EXPECT_EQ(0u, CountContaining(log, "c.txt"));
}

// A missing folder and a plain file in place of a folder both return false, with different log
// lines, and add no results. An empty folder is a success.
TEST_F(CodeSignatureVerifierTest, VerifyDirectoryFailuresAndEmptyFolders) {
    LogCapture log;
    std::vector<CodeSignatureResult> results;

    EXPECT_FALSE(verifier_.VerifyDirectory(dir_ / "missing", results));
    EXPECT_EQ(1u, Count(log, PRIO_ERROR,
                        "[Health Check]: Directory does not exist for code sign validation: " + (dir_ / "missing")));

    const std::string file = Signed("plain.dylib", &teamSigner_);
    EXPECT_FALSE(verifier_.VerifyDirectory(file, results));
    EXPECT_EQ(1u,
              CountContaining(log, "[Health Check]: POCO exception during directory traversal for code sign verify: "));

    EXPECT_TRUE(verifier_.VerifyDirectory(dir_.MakeDir("empty"), results));
    EXPECT_TRUE(results.empty());
}

// Each folder has a file beside the broken link and another in a subfolder, and both must be
// found. For the loop of two, zz-link.dylib points to loop-b, which points back. A link that
// cannot be resolved gets a skip line and must not end the walk with an exception.
TEST_F(CodeSignatureVerifierTest, LinksThatLeadNowhereAreSkippedAndTheWalkGoesOn) {
    struct Case {
        const char* name;
        const char* target;
    };
    const Case cases[] = {
        {"missing file", "missing.dylib"},
        {"missing directory", "gone/X.framework"},
        {"itself", "zz-link.dylib"},
        {"a loop of two", "loop-b"},
    };
    for (const Case& c : cases) {
        const std::string app = std::string("app-") + c.name;
        const std::string root = dir_.MakeDir(app);
        const std::string a = Signed(app + "/a.dylib", &teamSigner_);
        const std::string b = Signed(app + "/zz-later/b.dylib", &teamSigner_);
        const std::string link = dir_ / (app + "/zz-link.dylib");
        ASSERT_EQ(0, ::symlink(c.target, link.c_str())) << c.name;
        ASSERT_EQ(0, ::symlink("zz-link.dylib", (dir_ / (app + "/loop-b")).c_str())) << c.name;
        LogCapture log;
        std::vector<CodeSignatureResult> results;
        EXPECT_TRUE(verifier_.VerifyDirectory(root, results)) << c.name;
        EXPECT_EQ((std::vector<std::string>{a, b}), Paths(results)) << c.name;
        EXPECT_EQ(1u, Count(log, PRIO_INFORMATION, "[Health Check]: Skipping symlink file: " + link)) << c.name;
        EXPECT_EQ(0u, CountContaining(log, "POCO exception")) << c.name;
    }
}

TEST_F(CodeSignatureVerifierTest, LinkedDirectoriesInsideTheFolderAreWalkedOnceWithoutASkipLine) {
    const std::string root = dir_.MakeDir("app");
    Signed("app/Versions/A/c.dylib", &teamSigner_);
    Signed("app/Elsewhere/Real/e.dylib", &teamSigner_);
    ASSERT_EQ(0, ::symlink("A", (dir_ / "app/Versions/Current").c_str()));
    ASSERT_EQ(0, ::symlink((dir_ / "app/Versions/A").c_str(), (dir_ / "app/Linked").c_str()));
    dir_.MakeDir("app/Only");
    // A relative target is resolved from the folder that holds the link, so this leads to
    // app/Elsewhere/Real. Together the links give c.dylib three paths and e.dylib two.
    ASSERT_EQ(0, ::symlink("../Elsewhere/Real", (dir_ / "app/Only/Hidden").c_str()));
    LogCapture log;
    std::vector<CodeSignatureResult> results;
    EXPECT_TRUE(verifier_.VerifyDirectory(root, results));
    // Each file once, under the path without links when there is one.
    EXPECT_EQ((std::vector<std::string>{dir_ / "app/Elsewhere/Real/e.dylib", dir_ / "app/Versions/A/c.dylib"}),
              Paths(results));
    EXPECT_EQ(0u, CountContaining(log, "Skipping symlink"));
}

// Two links to the next level, eighteen levels deep: 2^18 paths lead to the bottom.
TEST_F(CodeSignatureVerifierTest, ADiamondOfLinksIsWalkedOnce) {
    const std::string root = dir_.MakeDir("app");
    constexpr int LEVELS = 18;
    for (int level = 0; level < LEVELS; ++level) {
        const std::string folder = dir_.MakeDir("app/level" + std::to_string(level));
        const std::string next = "../level" + std::to_string(level + 1);
        // The target of most links does not exist yet, which symlink() allows. Without remembering
        // the folders already visited, the walk would follow all 262144 paths from level0 to the
        // bottom.
        ASSERT_EQ(0, ::symlink(next.c_str(), (folder + "/a").c_str()));
        ASSERT_EQ(0, ::symlink(next.c_str(), (folder + "/b").c_str()));
    }
    const std::string bottom = Signed("app/level" + std::to_string(LEVELS) + "/bottom.dylib", &teamSigner_);
    std::vector<CodeSignatureResult> results;
    EXPECT_TRUE(verifier_.VerifyDirectory(root, results));
    EXPECT_EQ(std::vector<std::string>{bottom}, Paths(results));
}

// Whether a target is outside depends on where it finally leads: "../../Hop" names an entry inside
// the folder, but that is itself a link to outside. The sibling case fails a plain prefix
// comparison, since "app-sibling" starts with "app".
TEST_F(CodeSignatureVerifierTest, LinksToDirectoriesOutsideTheFolderAreNotWalked) {
    struct Case {
        const char* name;
        std::string target;
    };
    Signed("outside/c.dylib", &teamSigner_);
    Signed("app-sibling/s.dylib", &teamSigner_);
    const Case cases[] = {
        {"absolute", dir_ / "outside"},
        {"the whole disk", "/"},
        {"dot-dot", "../../../outside"},
        {"a sibling whose name starts with the folder's", "../../../app-sibling"},
        {"through a link inside", "../../Hop"},
    };
    const std::string root = dir_.MakeDir("app");
    const std::string a = Signed("app/Versions/A/a.dylib", &teamSigner_);
    ASSERT_EQ(0, ::symlink("A", (dir_ / "app/Versions/Current").c_str()));
    ASSERT_EQ(0, ::symlink("../outside", (dir_ / "app/Hop").c_str()));
    for (const Case& c : cases) {
        const std::string link = dir_ / ("app/Versions/A/" + std::string(c.name));
        ASSERT_EQ(0, ::symlink(c.target.c_str(), link.c_str())) << c.name;
        LogCapture log;
        std::vector<CodeSignatureResult> results;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(verifier_.VerifyDirectory(root, results)) << c.name;
        // Following the link to "/" would walk the whole disk, so the time limit catches that as
        // well.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        EXPECT_EQ(std::vector<std::string>{a}, Paths(results)) << c.name;
        // The link can be reached through Versions/A and Versions/Current, so the text stops at
        // "/Versions/" and accepts either path, but only one line.
        EXPECT_EQ(1u, CountContaining(log, "[Health Check]: Skipping symlink to a directory outside " + root + ": " +
                                               root + "/Versions/"))
            << c.name;
        EXPECT_EQ(1u, Count(log, PRIO_INFORMATION,
                            "[Health Check]: Skipping symlink to a directory outside " + root + ": " + root + "/Hop"))
            << c.name;
        // Removes the link so that the next case again has just one under Versions.
        ASSERT_EQ(0, ::unlink(link.c_str())) << c.name;
    }
}

TEST_F(CodeSignatureVerifierTest, EntriesThatVanishDuringTheWalkArePassedOver) {
    const std::string root = dir_.MakeDir("app");
    for (const char* name : {"app/a.dylib", "app/b.dylib", "app/Sub/c.dylib", "app/Other/d.dylib"}) {
        Signed(name, &teamSigner_);
    }
    // The first file verified takes every other entry of the folder with it.
    ScriptedCodeSigning vanishing(signing_);
    bool vanished = false;
    // Runs during the first check, and the flag keeps later checks from removing entries that are
    // already gone, which would throw. The file being checked disappears too, so the test counts
    // results and does not ask whether the one it gets is valid.
    vanishing.onCheck = [&] {
        if (vanished) {
            return;
        }
        vanished = true;
        for (const char* name : {"app/a.dylib", "app/b.dylib", "app/Sub", "app/Other"}) {
            Poco::File(dir_ / name).remove(true);
        }
    };
    LogCapture log;
    std::vector<CodeSignatureResult> results;
    EXPECT_TRUE(CodeSignatureVerifier(TEAM, vanishing).VerifyDirectory(root, results));
    EXPECT_EQ(1u, results.size());
    EXPECT_EQ(0u, CountContaining(log, "POCO exception"));
}

// An exception while checking one file becomes an invalid result with the exception's text and one
// error line, and the walk still returns true. An exception from the traversal itself makes it
// return false.
TEST_F(CodeSignatureVerifierTest, AFileThatThrowsIsRecordedAndTheWalkGoesOn) {
    const std::string root = dir_.MakeDir("app");
    Signed("app/a.dylib", &teamSigner_);
    Signed("app/b.dylib", &teamSigner_);
    ScriptedCodeSigning throwing(signing_);
    throwing.throws = true;
    LogCapture log;
    std::vector<CodeSignatureResult> results;
    EXPECT_TRUE(CodeSignatureVerifier(TEAM, throwing).VerifyDirectory(root, results));
    ASSERT_EQ(2u, results.size());
    for (const CodeSignatureResult& result : results) {
        EXPECT_FALSE(result.isValid);
        EXPECT_EQ("verifier ran out of luck", result.errorMessage);
        EXPECT_EQ(1u, Count(log, PRIO_ERROR,
                            "[Health Check]: Exception during code sign verify for file: " + result.filePath +
                                " - verifier ran out of luck"));
    }
}

// "up" leads back to app and "self" to the folder it is in, so following them without a record of
// visited folders would find a.dylib again and again.
TEST_F(CodeSignatureVerifierTest, LinkLoopsDoNotMultiplyResults) {
    const std::string root = dir_.MakeDir("app");
    Signed("app/Frameworks/a.dylib", &teamSigner_);
    ASSERT_EQ(0, ::symlink("..", (dir_ / "app/Frameworks/up").c_str()));
    ASSERT_EQ(0, ::symlink(".", (dir_ / "app/Frameworks/self").c_str()));
    std::vector<CodeSignatureResult> results;
    EXPECT_TRUE(verifier_.VerifyDirectory(root, results));
    EXPECT_EQ((std::vector<std::string>{dir_ / "app/Frameworks/a.dylib"}), Paths(results));
}

// The comparison is exact, without trimming or case folding. The walk does accept B.DYLIB, so the
// extension has to be lowered before it is passed here.
TEST(CodeSignatureVerifierExtensions, OnlyTheFourLowerCaseExtensionsCount) {
    const CodeSignatureVerifier verifier(TEAM);
    EXPECT_EQ((std::array<std::string_view, 4>{"dylib", "bundle", "framework", "app"}), BINARY_EXTENSIONS);
    struct Case {
        const char* extension;
        bool binary;
    };
    const Case cases[] = {{"dylib", true}, {"bundle", true}, {"framework", true}, {"app", true},  {"DYLIB", false},
                          {"so", false},   {"", false},      {"dylib ", false},   {"appx", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.binary, verifier.IsBinaryFile(c.extension)) << c.extension;
    }
}

}  // namespace
