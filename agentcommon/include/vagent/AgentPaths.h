#pragma once

#include <string>

// Fixed locations of the installed agent. Each value is built once, on first use.
namespace vagent {

const std::string& GetPathSeparator();
const std::string& GetConfigBaseDirPath();
const std::string& GetToolConfigDirPath();
const std::string& GetDefaultLogDirPath();
// The argument is accepted for interface compatibility and ignored.
const std::string& GetDataDirPath(const std::string& installPath);
const std::string& GetInstallPath();

}  // namespace vagent
