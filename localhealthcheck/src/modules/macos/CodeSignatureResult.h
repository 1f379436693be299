#pragma once

#include <string>

namespace localhealthcheck::modules::macos {

// The verdict on one file's code signature.
struct CodeSignatureResult {
    std::string filePath;
    bool isValid = false;
    std::string errorMessage;
};

}  // namespace localhealthcheck::modules::macos
