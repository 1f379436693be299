#pragma once

#include <cstddef>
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

// The agent's JSON configuration (vagent.config) is a few kilobytes; anything far larger
// is not one and is not read into memory.
constexpr std::size_t MAX_AGENT_CONFIG_BYTES = 16 * 1024 * 1024;

}  // namespace vagent
