#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "modules/macos/CodeSignatureResult.h"

namespace platform {
class CodeSigning;
}

namespace localhealthcheck::modules::macos {

// The maker's code-signing team identifier.
constexpr const char* VEXLOR_TEAM_IDENTIFIER = "TX4KD9WM2P";

// Extensions (lower case) of the files that hold loadable code.
constexpr std::array<std::string_view, 4> BINARY_EXTENSIONS = {"dylib", "bundle", "framework", "app"};

// Validates code signatures against the requirement that the code is signed under a
// trusted anchor by the given team.
class CodeSignatureVerifier {
public:
    // Uses the system's code-signing service.
    explicit CodeSignatureVerifier(const std::string& teamIdentifier);
    // Uses the given service, which must outlive the verifier.
    CodeSignatureVerifier(const std::string& teamIdentifier, const platform::CodeSigning& codeSigning);

    // Validates one file. Every failure is described in the result; nothing is thrown
    // for a validation failure.
    CodeSignatureResult VerifyFile(const std::string& filePath) const;

    // Validates every regular file below directoryPath whose extension is one of
    // BINARY_EXTENSIONS (any case), appending one result per file in walk order. Links to
    // directories are followed only when they lead to a directory inside directoryPath, and
    // after the walk without them; each directory is walked once, however many links lead
    // to it, so a file has one result. An entry that is gone by the time the walk reaches
    // it is passed over.
    // False when the directory does not exist or the walk was cut short.
    bool VerifyDirectory(const std::string& directoryPath, std::vector<CodeSignatureResult>& results) const;

    // True when the lower-case extension is one of BINARY_EXTENSIONS.
    bool IsBinaryFile(const std::string& extension) const;

private:
    std::string teamIdentifier_;
    const platform::CodeSigning& codeSigning_;
};

}  // namespace localhealthcheck::modules::macos
