#pragma once

#include <string>

namespace testsupport {

// The whole content of a file as bytes; empty when it cannot be read.
std::string ReadAll(const std::string& path);

}  // namespace testsupport
