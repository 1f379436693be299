/*
 * Tests CmsCodeSigning, which judges a file by a detached signature stored beside it under the
 * same name plus .p7s. Each signing test writes a library to a scratch directory, signs it with a
 * certificate made on the spot and passes it through CreateStaticCode, CreateRequirement and
 * CheckValidity. The fixture's root certificate, written to anchors.pem, is the trust anchor that
 * signing_ uses. The expected statuses separate a signature that doesn't fit the bytes from one
 * that fits but whose certificate doesn't meet the requirement.
 */
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/standins/CmsCodeSigning.h"
#include "support/FileContent.h"
#include "support/ScratchDir.h"

using testsupport::ScratchDir;
#include "support/TestPki.h"

namespace codesign = platform::codesign;
using platform::CmsCodeSigning;
using platform::CodeSigningStatus;

namespace {

// Two clauses joined by "and": the chain has to end in a configured anchor, and the signing
// certificate has to carry this unit. In these tests the first clause is met by the fixture's own
// root.
const char* const TEAM_REQUIREMENT = "anchor apple generic and certificate leaf[subject.OU] = \"TX4KD9WM2P\"";

// notAfter is an offset in seconds from now: the default leaves the certificate valid for a day,
// and -60 makes one that ran out a minute ago.
testpki::Identity MakeSigner(const testpki::Identity& issuer, const std::string& unit, long notAfter = 86400) {
    testpki::CertificateOptions options;
    options.commonName = "Developer ID Application: Test (" + unit + ")";
    options.units = {unit};
    options.notAfterOffsetSeconds = notAfter;
    return testpki::MakeCertificate(&issuer, options);
}

// The declaration order matters: the directory and the root come first, then the signer issued by
// that root, then the anchor file, whose path signing_ receives last.
class CmsCodeSigningTest : public ::testing::Test {
protected:
    CmsCodeSigningTest()
        : ca_(testpki::MakeRootCa("Test Code Signing Root")),
          teamSigner_(MakeSigner(ca_, "TX4KD9WM2P")),
          anchors_(dir_.WriteFile("etc/anchors.pem", testpki::ToPem(ca_))),
          signing_(anchors_) {}

    std::string Library(const std::string& name, const std::string& bytes = "\xCF\xFA\xED\xFE library") {
        return dir_.WriteFile("lib/" + name, bytes);
    }

    CodeSigningStatus Check(const std::string& path, const std::string& requirementText = TEAM_REQUIREMENT,
                            std::uint32_t flags = codesign::STRICT_VALIDATE) {
        return Check(signing_, path, requirementText, flags);
    }

    // Runs the three calls in order and returns the first status that isn't SUCCESS, so a test
    // sees one status whichever step refused the file. The code and requirement objects are owned
    // here and stay alive until CheckValidity has returned. Being static with its own signing
    // argument, it also serves tests that need another anchor store.
    static CodeSigningStatus Check(const platform::CodeSigning& signing, const std::string& path,
                                   const std::string& requirementText, std::uint32_t flags) {
        std::unique_ptr<platform::StaticCode> code;
        const CodeSigningStatus created = signing.CreateStaticCode(path, code);
        if (created != codesign::SUCCESS) {
            return created;
        }
        std::unique_ptr<platform::CodeRequirement> requirement;
        const CodeSigningStatus compiled = signing.CreateRequirement(requirementText, requirement);
        if (compiled != codesign::SUCCESS) {
            return compiled;
        }
        return signing.CheckValidity(*code, flags, *requirement);
    }

    ScratchDir dir_;
    testpki::Identity ca_;
    testpki::Identity teamSigner_;
    std::string anchors_;
    CmsCodeSigning signing_;
};

TEST_F(CmsCodeSigningTest, AcceptsCodeSignedByTheTeamUnderATrustedAnchor) {
    const std::string der = Library("der.dylib");
    testpki::SignDetached(der, teamSigner_);
    const std::string pem = Library("pem.dylib");
    // The empty list adds no further certificates, and the last argument asks for the signature in
    // PEM form.
    testpki::SignDetached(pem, teamSigner_, {}, true);
    // An empty file is still valid code here as long as its signature matches the empty content.
    const std::string empty = Library("empty.dylib", "");
    testpki::SignDetached(empty, teamSigner_);

    EXPECT_EQ(codesign::SUCCESS, Check(der));
    EXPECT_EQ(codesign::SUCCESS, Check(pem));
    EXPECT_EQ(codesign::SUCCESS, Check(empty));
    EXPECT_EQ(codesign::SUCCESS, Check(der, TEAM_REQUIREMENT, codesign::DEFAULT_FLAGS));
}

// The verifier knows just the root, so the link between signer and root has to travel inside the
// signature. Without it the chain can't be built, and the result is REQUIREMENT_FAILED rather than
// SIGNATURE_FAILED, because the signature itself still fits the bytes.
TEST_F(CmsCodeSigningTest, FollowsIntermediatesCarriedInTheSignature) {
    testpki::CertificateOptions intermediateOptions;
    intermediateOptions.commonName = "Test Intermediate";
    intermediateOptions.isCa = true;
    const testpki::Identity intermediate = testpki::MakeCertificate(&ca_, intermediateOptions);
    const testpki::Identity signer = MakeSigner(intermediate, "TX4KD9WM2P");
    const std::string withChain = Library("chain.dylib");
    testpki::SignDetached(withChain, signer, {intermediate});
    const std::string withoutChain = Library("nochain.dylib");
    testpki::SignDetached(withoutChain, signer);

    EXPECT_EQ(codesign::SUCCESS, Check(withChain));
    EXPECT_EQ(codesign::REQUIREMENT_FAILED, Check(withoutChain));
}

// SIGNATURE_FAILED means the signature can't be read or doesn't fit the bytes. REQUIREMENT_FAILED
// means it fits, but the team, the root or the validity period is wrong. UNSIGNED is kept for a
// regular file with no .p7s beside it; an empty .p7s already counts as a failed signature.
TEST_F(CmsCodeSigningTest, ReportsEachWayCodeCanFail) {
    const testpki::Identity otherTeam = MakeSigner(ca_, "ZZ9OTHER00");
    const testpki::Identity foreignCa = testpki::MakeRootCa("Somebody Else's Root");
    const testpki::Identity foreignSigner = MakeSigner(foreignCa, "TX4KD9WM2P");
    const testpki::Identity expiredSigner = MakeSigner(ca_, "TX4KD9WM2P", -60);

    const std::string unsigned_ = Library("unsigned.dylib");
    const std::string tampered = Library("tampered.dylib");
    testpki::SignDetached(tampered, teamSigner_);
    // The temporary stream is closed at the end of the statement, so the added bytes are on disk
    // before the check reads the file.
    std::ofstream(tampered, std::ios::app) << "patched";
    const std::string otherTeamLib = Library("other.dylib");
    testpki::SignDetached(otherTeamLib, otherTeam);
    const std::string foreign = Library("foreign.dylib");
    testpki::SignDetached(foreign, foreignSigner);
    const std::string expired = Library("expired.dylib");
    testpki::SignDetached(expired, expiredSigner);
    const std::string garbage = Library("garbage.dylib");
    dir_.WriteFile("lib/garbage.dylib.p7s", "not a signature");
    const std::string emptySignature = Library("emptysig.dylib");
    dir_.WriteFile("lib/emptysig.dylib.p7s", "");
    const std::string borrowed = Library("borrowed.dylib", "different bytes");
    testpki::SignDetached(Library("original.dylib"), teamSigner_);
    // A genuine signature by the right team, but made over the bytes of original.dylib. It has to
    // be refused because borrowed.dylib has different content.
    std::ofstream(borrowed + ".p7s", std::ios::binary) << testsupport::ReadAll(dir_ / "lib/original.dylib.p7s");
    const std::string directory = dir_.MakeDir("lib/Bundle.framework");
    const std::string fifo = dir_ / "lib/pipe.dylib";
    // Opening a pipe for reading normally blocks until a writer appears, and there is none here.
    // Code that opened the path without regard to its type could hang the test instead of failing
    // it.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string signatureIsDir = Library("sigdir.dylib");
    dir_.MakeDir("lib/sigdir.dylib.p7s");

    struct Case {
        const char* name;
        std::string path;
        CodeSigningStatus expected;
    };
    const Case cases[] = {
        {"unsigned", unsigned_, codesign::UNSIGNED},
        {"modified after signing", tampered, codesign::SIGNATURE_FAILED},
        {"signed by another team", otherTeamLib, codesign::REQUIREMENT_FAILED},
        {"chain ends in an untrusted root", foreign, codesign::REQUIREMENT_FAILED},
        {"signing certificate expired", expired, codesign::REQUIREMENT_FAILED},
        {"signature file is garbage", garbage, codesign::SIGNATURE_FAILED},
        {"signature file is empty", emptySignature, codesign::SIGNATURE_FAILED},
        {"signature of other bytes", borrowed, codesign::SIGNATURE_FAILED},
        {"signature file is a directory", signatureIsDir, codesign::SIGNATURE_FAILED},
        {"code is a directory", directory, codesign::BAD_OBJECT_FORMAT},
        {"code is a pipe", fifo, codesign::BAD_OBJECT_FORMAT},
        {"nothing at the path", dir_ / "lib/missing.dylib", codesign::STATIC_CODE_NOT_FOUND},
        {"empty path", "", codesign::STATIC_CODE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Check(c.path)) << c.name;
    }
}

// Each clause is tried alone with a library that breaks the other one. The foreign root passes
// when just the unit is asked for, and the other team passes when just the anchor is asked for.
// Joined, the clauses reject the other team, so neither can be ignored.
TEST_F(CmsCodeSigningTest, RequirementClausesAreEnforcedSeparately) {
    const testpki::Identity foreignCa = testpki::MakeRootCa("Somebody Else's Root");
    const std::string foreign = Library("foreign.dylib");
    testpki::SignDetached(foreign, MakeSigner(foreignCa, "TX4KD9WM2P"));
    const std::string otherTeam = Library("other.dylib");
    testpki::SignDetached(otherTeam, MakeSigner(ca_, "ZZ9OTHER00"));

    EXPECT_EQ(codesign::SUCCESS, Check(foreign, "certificate leaf[subject.OU] = \"TX4KD9WM2P\"", 0));
    EXPECT_EQ(codesign::SUCCESS, Check(otherTeam, "anchor apple generic", 0));
    EXPECT_EQ(codesign::REQUIREMENT_FAILED, Check(otherTeam, TEAM_REQUIREMENT, 0));
}

TEST_F(CmsCodeSigningTest, LeafWithSeveralUnitsMatchesAnyOfThem) {
    testpki::CertificateOptions options;
    options.units = {"Engineering", "TX4KD9WM2P"};
    const std::string library = Library("units.dylib");
    testpki::SignDetached(library, testpki::MakeCertificate(&ca_, options));
    EXPECT_EQ(codesign::SUCCESS, Check(library));
    // One character short of the real unit: the comparison has to cover the whole value, not a
    // prefix.
    EXPECT_EQ(codesign::REQUIREMENT_FAILED, Check(library, "certificate leaf[subject.OU] = \"TX4KD9WM2\""));
}

// Constructing with a missing or empty anchor file raises no error; the effect shows later, when a
// properly signed library fails the requirement. An empty store must never mean that any root will
// do.
TEST_F(CmsCodeSigningTest, MissingOrEmptyAnchorStoreTrustsNothing) {
    const std::string library = Library("signed.dylib");
    testpki::SignDetached(library, teamSigner_);
    CmsCodeSigning noAnchors(dir_ / "etc/none.pem");
    CmsCodeSigning emptyAnchors(dir_.WriteFile("etc/empty.pem", ""));
    EXPECT_EQ(codesign::REQUIREMENT_FAILED, Check(noAnchors, library, TEAM_REQUIREMENT, 0));
    EXPECT_EQ(codesign::REQUIREMENT_FAILED, Check(emptyAnchors, library, TEAM_REQUIREMENT, 0));
}

TEST_F(CmsCodeSigningTest, RejectsUnknownFlagsAndForeignObjects) {
    const std::string library = Library("signed.dylib");
    testpki::SignDetached(library, teamSigner_);
    EXPECT_EQ(codesign::INVALID_FLAGS, Check(library, TEAM_REQUIREMENT, 1));

    // A StaticCode that CreateStaticCode didn't make. CheckValidity has to recognise this and
    // return a status instead of treating it as its own type.
    class ForeignCode : public platform::StaticCode {};
    std::unique_ptr<platform::CodeRequirement> requirement;
    // ASSERT rather than EXPECT, because the pointer is dereferenced on the next line.
    ASSERT_EQ(codesign::SUCCESS, signing_.CreateRequirement(TEAM_REQUIREMENT, requirement));
    EXPECT_EQ(codesign::INVALID_OBJECT_REF, signing_.CheckValidity(ForeignCode(), 0, *requirement));
}

TEST_F(CmsCodeSigningTest, FailureStatusesHaveTheirMessages) {
    std::string message = "unchanged";
    EXPECT_TRUE(signing_.CopyErrorMessage(codesign::UNSIGNED, message));
    EXPECT_EQ("code object is not signed at all", message);
    EXPECT_TRUE(signing_.CopyErrorMessage(codesign::REQUIREMENT_FAILED, message));
    EXPECT_EQ("code failed to satisfy specified code requirement(s)", message);
    EXPECT_TRUE(signing_.CopyErrorMessage(codesign::SIGNATURE_FAILED, message));
    EXPECT_EQ("invalid signature (code or signature have been modified)", message);
    // Reset so that the last expectation can show that a refused status, here -1 and SUCCESS,
    // leaves the caller's string as it was.
    message = "unchanged";
    EXPECT_FALSE(signing_.CopyErrorMessage(-1, message));
    EXPECT_FALSE(signing_.CopyErrorMessage(codesign::SUCCESS, message));
    EXPECT_EQ("unchanged", message);
}

}  // namespace
