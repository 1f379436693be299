#pragma once

#include <string>

namespace localhealthcheck::healthcommon {

// The log configuration file: "vagent-health-check-log.conf" in the agent's configuration directory.
const std::string& GetLogConfigFilePath();

// The ten paths of one run. Filled during initialisation, read-only afterwards.
class ToolConfig {
public:
    void SetConfigData(const std::string& agentLogDir, const std::string& agentInstallPath,
                       const std::string& localHealthCheckBaseDir, const std::string& localHealthCheckDB,
                       const std::string& localHealthResultFileJSON, const std::string& localHealthResultFileTxt,
                       const std::string& agentConfigDB, const std::string& agentRegisterConfFile,
                       const std::string& agentCertDir, const std::string& agentConfigFile);

    // Derives all ten paths from a log directory and the install path; the two result
    // file names each take a fresh time stamp, the JSON name first.
    void SetConfigDataFromLogDir(const std::string& logDir, const std::string& installPath);

    // Gives the two result files fresh time stamps (the JSON name first) in the same directory.
    void RestampResultFiles();

    void SetAgentCertDir(const std::string& agentCertDir);

    const std::string& GetAgentLogDir() const { return agentLogDir_; }
    const std::string& GetAgentInstallPath() const { return agentInstallPath_; }
    const std::string& GetLocalHealthCheckBaseDir() const { return localHealthCheckBaseDir_; }
    const std::string& GetLocalHealthCheckDB() const { return localHealthCheckDB_; }
    const std::string& GetLocalHealthResultFileJSON() const { return localHealthResultFileJSON_; }
    const std::string& GetLocalHealthResultFileTxt() const { return localHealthResultFileTxt_; }
    const std::string& GetAgentConfigDB() const { return agentConfigDB_; }
    const std::string& GetAgentRegisterConfFile() const { return agentRegisterConfFile_; }
    // The CA certificate file the agent uses (a file, despite the name).
    const std::string& GetAgentCertDir() const { return agentCertDir_; }
    const std::string& GetAgentConfigFile() const { return agentConfigFile_; }

private:
    std::string agentLogDir_;
    std::string agentInstallPath_;
    std::string localHealthCheckBaseDir_;
    std::string localHealthCheckDB_;
    std::string localHealthResultFileJSON_;
    std::string localHealthResultFileTxt_;
    std::string agentConfigDB_;
    std::string agentRegisterConfFile_;
    std::string agentCertDir_;
    std::string agentConfigFile_;
};

}  // namespace localhealthcheck::healthcommon
