#pragma once

#include <string>
#include <utility>

namespace localhealthcheck::modules::macos {

// The verdict on one file's code signature.
struct CodeSignatureResult {
    CodeSignatureResult() = default;
    CodeSignatureResult(std::string path, bool valid, std::string message)
        : filePath(std::move(path)), isValid(valid), errorMessage(std::move(message)) {}

    std::string filePath;      // as passed to the verifier
    bool isValid = false;      // every validation step succeeded
    std::string errorMessage;  // empty when valid
};

}  // namespace localhealthcheck::modules::macos
