/*
 * Works out where one run reads and writes, and keeps those paths in a ToolConfig.
 * SetConfigDataFromLogDir builds the paths from the log directory and the install path and hands
 * them to SetConfigData, which stores them unchecked. The later setters then replace single
 * values, so they belong after that call, which would overwrite them.
 */
#include "healthcommon/ToolConfig.h"

#include "healthcommon/TimeUtils.h"
#include "vagent/AgentPaths.h"

namespace localhealthcheck::healthcommon {

const std::string& GetLogConfigFilePath() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and a later change of the directory is not seen.
    static const std::string path =
        vagent::GetToolConfigDirPath() + vagent::GetPathSeparator() + "vagent-health-check-log.conf";
    return path;
}

// The parameters are all strings: two swapped arguments compile and end up in the wrong fields.
void ToolConfig::SetConfigData(const std::string& agentLogDir, const std::string& agentInstallPath,
                               const std::string& localHealthCheckBaseDir, const std::string& localHealthCheckDB,
                               const std::string& localHealthResultFileJSON,
                               const std::string& localHealthResultFileTxt, const std::string& agentConfigDB,
                               const std::string& agentRegisterConfFile, const std::string& agentCertDir,
                               const std::string& agentConfigFile) {
    agentLogDir_ = agentLogDir;
    agentInstallPath_ = agentInstallPath;
    localHealthCheckBaseDir_ = localHealthCheckBaseDir;
    localHealthCheckDB_ = localHealthCheckDB;
    localHealthResultFileJSON_ = localHealthResultFileJSON;
    localHealthResultFileTxt_ = localHealthResultFileTxt;
    agentConfigDB_ = agentConfigDB;
    agentRegisterConfFile_ = agentRegisterConfFile;
    agentCertDir_ = agentCertDir;
    agentConfigFile_ = agentConfigFile;
}

namespace {

std::string ResultFilePrefix(const std::string& workDir) {
    return workDir + vagent::GetPathSeparator() + "VexlorHealthCheckResult_";
}

}  // namespace

void ToolConfig::SetConfigDataFromLogDir(const std::string& logDir, const std::string& installPath) {
    const std::string& sep = vagent::GetPathSeparator();
    const std::string& configDir = vagent::GetConfigBaseDirPath();
    const std::string workDir = logDir + sep + "localhealthcheck";
    const std::string resultPrefix = ResultFilePrefix(workDir);
    const std::string jsonFile = resultPrefix + GetCurrentTimeStamp() + ".json";
    const std::string txtFile = resultPrefix + GetCurrentTimeStamp() + ".txt";
    // Two different files are named Config.db: the one in workDir belongs to this tool, the one in
    // the data directory to the agent.
    SetConfigData(logDir, installPath, workDir, workDir + sep + "Config.db", jsonFile, txtFile,
                  vagent::GetDataDirPath(installPath) + sep + "Config.db", configDir + sep + "vexlor-cloud-agent.conf",
                  configDir + sep + "cert/custom-ca.crt", configDir + sep + "vagent.config");
}

void ToolConfig::RestampResultFiles() {
    // Needs the base directory set by an earlier SetConfigData call; while it is empty, the prefix
    // would begin with the path separator.
    const std::string resultPrefix = ResultFilePrefix(localHealthCheckBaseDir_);
    localHealthResultFileJSON_ = resultPrefix + GetCurrentTimeStamp() + ".json";
    localHealthResultFileTxt_ = resultPrefix + GetCurrentTimeStamp() + ".txt";
}

void ToolConfig::SetAgentCertDir(const std::string& agentCertDir) {
    agentCertDir_ = agentCertDir;
}

}  // namespace localhealthcheck::healthcommon
