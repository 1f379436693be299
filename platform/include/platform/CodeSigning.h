#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Result of a code-signing operation: 0 for success, otherwise one of the negative
// numbers below, which are the ones the target platform's code-signing service uses,
// so that failure texts read the same on every platform.
using CodeSigningStatus = std::int32_t;

namespace codesign {
constexpr CodeSigningStatus SUCCESS = 0;
constexpr CodeSigningStatus INVALID_OBJECT_REF = -67071;
constexpr CodeSigningStatus INVALID_FLAGS = -67070;
constexpr CodeSigningStatus STATIC_CODE_NOT_FOUND = -67068;
constexpr CodeSigningStatus UNSIGNED = -67062;
constexpr CodeSigningStatus SIGNATURE_FAILED = -67061;
constexpr CodeSigningStatus SIGNATURE_NOT_VERIFIABLE = -67060;
constexpr CodeSigningStatus SIGNATURE_UNSUPPORTED = -67059;
constexpr CodeSigningStatus REQUIREMENT_INVALID = -67052;
constexpr CodeSigningStatus REQUIREMENT_UNSUPPORTED = -67051;
constexpr CodeSigningStatus REQUIREMENT_FAILED = -67050;
constexpr CodeSigningStatus BAD_OBJECT_FORMAT = -67049;
constexpr CodeSigningStatus INTERNAL_ERROR = -67048;

// Validation flags.
constexpr std::uint32_t DEFAULT_FLAGS = 0;
constexpr std::uint32_t STRICT_VALIDATE = 16;
}  // namespace codesign

// A file on disk viewed as signed code. Made only by a CodeSigning implementation.
class StaticCode {
public:
    virtual ~StaticCode() = default;
};

// A compiled code requirement. Made only by a CodeSigning implementation.
class CodeRequirement {
public:
    virtual ~CodeRequirement() = default;
};

// Static validation of code signatures. The one requirement form in use is
//     anchor apple generic and certificate leaf[subject.OU] = "TEAMID"
// (either clause may stand alone): the signing chain ends in a trust anchor of this
// system, and the signing (leaf) certificate's subject holds the organisational unit
// TEAMID.
class CodeSigning {
public:
    virtual ~CodeSigning() = default;

    // Refers to the code at path. Fails when nothing exists there.
    virtual CodeSigningStatus CreateStaticCode(const std::string& path, std::unique_ptr<StaticCode>& code) const = 0;

    // Compiles a requirement text.
    virtual CodeSigningStatus CreateRequirement(const std::string& text,
                                                std::unique_ptr<CodeRequirement>& requirement) const = 0;

    // Checks that the code is signed, unaltered since signing, and meets the requirement.
    virtual CodeSigningStatus CheckValidity(const StaticCode& code, std::uint32_t flags,
                                            const CodeRequirement& requirement) const = 0;

    // The human-readable text of a failure status. False when there is none.
    virtual bool CopyErrorMessage(CodeSigningStatus status, std::string& message) const = 0;

    // The code-signing service of this system, trusting the system's code-signing anchors.
    // Lives for the whole process.
    static const CodeSigning& System();
};

}  // namespace platform
