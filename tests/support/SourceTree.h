#pragma once

#include <string>

namespace testsupport {

// A file of the repository the test programs were built from (its scripts, samples and test
// servers), by its path relative to the repository: "tests/servers/test-backend.py".
std::string SourcePath(const std::string& relative);

}  // namespace testsupport
