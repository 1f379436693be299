/*
 * Builds each fixed macOS path of the agent on first call and returns a reference to that one
 * static string.
 */
#include "vagent/AgentPaths.h"

namespace vagent {

namespace {
const char* const AGENT_SUPPORT_DIR = "/Library/Application Support/VexlorCloudAgent";
}

const std::string& GetPathSeparator() {
    static const std::string separator = "/";
    return separator;
}

const std::string& GetConfigBaseDirPath() {
    static const std::string path = std::string(AGENT_SUPPORT_DIR) + "/Config";
    return path;
}

// Equals GetConfigBaseDirPath but is built separately; changing one leaves the other as it was.
const std::string& GetToolConfigDirPath() {
    static const std::string path = std::string(AGENT_SUPPORT_DIR) + "/Config";
    return path;
}

const std::string& GetDefaultLogDirPath() {
    static const std::string path = std::string(AGENT_SUPPORT_DIR) + "/Logs";
    return path;
}

// The argument is ignored, so every install path gets the same data directory.
const std::string& GetDataDirPath(const std::string& /*installPath*/) {
    static const std::string path = std::string(AGENT_SUPPORT_DIR) + "/Data";
    return path;
}

const std::string& GetInstallPath() {
    static const std::string path = "/Applications/VexlorCloudAgent.app";
    return path;
}

}  // namespace vagent
