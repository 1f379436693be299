#pragma once

#include <string>

namespace localhealthcheck::healthcommon {

// Where a file installed with the tool is for an executable at executablePath:
// relativePath taken from the executable's directory when a regular file is there (an
// installation moved to another prefix), else configuredPath (under the install prefix the
// build was configured with). An empty executablePath (unknown) gives configuredPath.
std::string LocateInstalledFile(const std::string& executablePath, const std::string& relativePath,
                                const std::string& configuredPath);

// The same for this process's own executable.
std::string LocateInstalledFile(const std::string& relativePath, const std::string& configuredPath);

}  // namespace localhealthcheck::healthcommon
