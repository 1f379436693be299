/*
 * Plain value holder that the basic checks fill one setter at a time and the getters hand out by
 * reference. Setters store what they get without checking it, so each value is as good as the
 * check that supplied it.
 */
#pragma once

#include <string>

namespace localhealthcheck::corehealth {

// The agent's identity: identifiers from its .conf file and its configuration database.
class AgentRegistrationData {
public:
    const std::string& GetActivationId() const { return activationId_; }
    const std::string& GetCustomerId() const { return customerId_; }
    const std::string& GetAgentId() const { return agentId_; }
    const std::string& GetLogLevel() const { return logLevel_; }
    const std::string& GetProviderName() const { return providerName_; }
    const std::string& GetConfigDbUuid() const { return configDbUuid_; }
    bool GetProvisioned() const { return provisioned_; }

    void SetActivationId(const std::string& activationId) { activationId_ = activationId; }
    void SetCustomerId(const std::string& customerId) { customerId_ = customerId; }
    void SetAgentId(const std::string& agentId) { agentId_ = agentId; }
    void SetLogLevel(const std::string& logLevel) { logLevel_ = logLevel; }
    void SetProviderName(const std::string& providerName) { providerName_ = providerName; }
    void SetConfigDbUuid(const std::string& configDbUuid) { configDbUuid_ = configDbUuid; }
    void SetProvisioned(bool provisioned) { provisioned_ = provisioned; }

private:
    // "NA" marks a value that was never set. It differs from an empty string, which a setter
    // stores as given, for instance for a key absent from the .conf file.
    std::string activationId_ = "NA";
    std::string customerId_ = "NA";
    std::string agentId_ = "NA";
    std::string logLevel_ = "NA";
    std::string providerName_ = "NA";
    std::string configDbUuid_ = "NA";
    bool provisioned_ = false;
};

}  // namespace localhealthcheck::corehealth
