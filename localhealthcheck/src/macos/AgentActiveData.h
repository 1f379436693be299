#pragma once

#include <string>

namespace localhealthcheck::corehealth {

// The agent's background service as the service check found it; built whole.
class AgentActiveData {
public:
    AgentActiveData(const std::string& softwareInstalled, const std::string& serviceName, const std::string& isRunning)
        : softwareInstalled_(softwareInstalled), serviceName_(serviceName), isRunning_(isRunning) {}

    const std::string& GetSoftwareInstalled() const { return softwareInstalled_; }
    const std::string& GetServiceName() const { return serviceName_; }
    // The state text, "Running" or "Not Running".
    const std::string& IsRunning() const { return isRunning_; }

private:
    std::string softwareInstalled_;
    std::string serviceName_;
    std::string isRunning_;
};

}  // namespace localhealthcheck::corehealth
