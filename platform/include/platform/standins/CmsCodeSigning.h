#pragma once

#include <string>

#include "platform/CodeSigning.h"

namespace platform {

// Code signatures as detached CMS (PKCS#7) signatures kept beside the code, in DER or
// PEM form, in a file named like the code plus SIGNATURE_SUFFIX. Verified with OpenSSL:
// the signature must cover the file's current bytes, its single signer's chain must end
// in a certificate of the anchors file, and the signer's subject must hold the team's
// organisational unit.
class CmsCodeSigning : public CodeSigning {
public:
    // The system's code-signing trust anchors (PEM certificates), outside every
    // application's own folders.
    static const char* const SYSTEM_ANCHORS_FILE;
    static const char* const SIGNATURE_SUFFIX;

    explicit CmsCodeSigning(std::string anchorsFile);

    CodeSigningStatus CreateStaticCode(const std::string& path, std::unique_ptr<StaticCode>& code) const override;
    CodeSigningStatus CreateRequirement(const std::string& text,
                                        std::unique_ptr<CodeRequirement>& requirement) const override;
    CodeSigningStatus CheckValidity(const StaticCode& code, std::uint32_t flags,
                                    const CodeRequirement& requirement) const override;
    bool CopyErrorMessage(CodeSigningStatus status, std::string& message) const override;

private:
    std::string anchorsFile_;
};

}  // namespace platform
