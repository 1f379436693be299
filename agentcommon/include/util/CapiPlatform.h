#pragma once

#include <string>

namespace util {

// Architecture and platform names the agent announces to its backend.
std::string GetCAPIArch();      // "x64"
std::string GetCAPIPlatform();  // "MACOSX"

}  // namespace util
