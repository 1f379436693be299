#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbsqlstorage/SettingKeys.h"
#include "healthcommon/ErrorContext.h"
#include "healthcommon/ToolConfig.h"
#include "macos/AgentActiveData.h"
#include "macos/AgentRegistrationData.h"
#include "macos/CertData.h"
#include "macos/GeneralChecksData.h"
#include "modules/macos/CodeSignatureResult.h"
#include "vagent/common/SqlStorage.h"

namespace platform {
class CodeSigning;
class ProcessTable;
}  // namespace platform

namespace localhealthcheck::corehealth {

// Facts about the installed agent that need no network: identifiers, version, time,
// disk space, provisioning, provider, configuration id, service, resource use,
// certificate and code signatures. Each check fills its record or leaves the default
// and appends an error record; none stops the others.
class BasicChecks {
public:
    // Does no I/O. storage and config must outlive the object.
    BasicChecks(vagent::common::SqlStorage& storage, const healthcommon::ToolConfig& config);
    // Reads the given process table and validates code signatures with the given service
    // instead of the system's; both must outlive the object.
    BasicChecks(vagent::common::SqlStorage& storage, const healthcommon::ToolConfig& config,
                const platform::ProcessTable& processTable, const platform::CodeSigning& codeSigning);
    ~BasicChecks();
    BasicChecks(const BasicChecks&) = delete;
    BasicChecks& operator=(const BasicChecks&) = delete;

    // Runs every check in its fixed order, logging a line before and after each.
    void ProcessInfo();

    const AgentRegistrationData& GetAgentRegistrationData() const { return *agentRegistrationData_; }
    // Exists once CheckService() has run (ProcessInfo() runs it); throws std::logic_error before.
    const AgentActiveData& GetAgentActiveData() const;
    const CertData& GetCertData() const { return *certData_; }
    const GeneralChecksData& GetGeneralChecksData() const { return *generalChecksData_; }
    const std::vector<modules::macos::CodeSignatureResult>& GetCodeSignResultsData() const { return codeSignResults_; }
    const std::vector<healthcommon::ErrorContext>& GetErrorMsg() const { return errors_; }

    bool GetConfInfo();
    bool CheckVersion();
    bool CheckTimestamp();
    bool CheckDiskspace();
    bool CheckSchemaVersion();
    bool CheckProvision();
    bool CheckProviderInfo();
    bool CheckConfigUuidInfo();
    bool CheckService();
    bool CpuUsageInMM();
    bool RamUsageInMB();
    bool GetCertificateDetails();
    bool VerifyAgentCodeSignature(const std::string& folder);

private:
    using RegistrationSetter = void (AgentRegistrationData::*)(const std::string&);

    bool ReadRegistrationSetting(dbsqlstorage::SettingKey key, RegistrationSetter store, const char* missing,
                                 const char* diagnostic);
    std::string AgentExecutable() const;

    std::unique_ptr<AgentRegistrationData> agentRegistrationData_;
    std::unique_ptr<AgentActiveData> agentActiveData_;
    std::unique_ptr<CertData> certData_;
    std::unique_ptr<GeneralChecksData> generalChecksData_;
    vagent::common::SqlStorage& storage_;
    const healthcommon::ToolConfig& config_;
    std::vector<healthcommon::ErrorContext> errors_;
    std::vector<modules::macos::CodeSignatureResult> codeSignResults_;
    const platform::ProcessTable& processTable_;
    const platform::CodeSigning& codeSigning_;
};

}  // namespace localhealthcheck::corehealth
