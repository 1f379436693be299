#include "macos/ResultGenerator.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <sstream>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "connectivity/BackendConnectivityChecks.h"
#include "connectivity/CapiDetailsChecks.h"
#include "healthcommon/EscapedText.h"
#include "healthcommon/InitTool.h"
#include "healthcommon/NextStep.h"
#include "healthcommon/ReportFileWriter.h"
#include "healthcommon/RunFiles.h"
#include "healthcommon/ToolConfig.h"
#include "healthcommon/Utf8Text.h"
#include "macos/BasicChecks.h"
#include "macos/RunningProcessChecks.h"
#include "modules/ModuleChecks.h"
#include "modules/macos/patch/PatchHealthData.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::macos {

using healthcommon::ErrorContext;
using healthcommon::GetHealthStatusString;
using healthcommon::GetSeverityString;
using healthcommon::HealthStatus;
using healthcommon::NextStep;
using healthcommon::ReportFileWriter;
using rapidjson::StringRef;
using rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

namespace {

const char* const ASTERISK_RULE =
    "************************************************************************************************";
const char* const PATCH_MODULE_NAME = "Patch Management";

Value StringValue(const std::string& text, Allocator& allocator) {
    return Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// The compact writer refuses NaN and infinities and would leave a cut-off document;
// such a value is written as null.
Value FloatValue(double number) {
    return std::isfinite(number) ? Value(number) : Value(rapidjson::kNullType);
}

template <typename CodeSignatureResults>
Value SignatureArray(const CodeSignatureResults& results, Allocator& allocator) {
    Value array(rapidjson::kArrayType);
    for (const auto& result : results) {
        Value signature(rapidjson::kObjectType);
        signature.AddMember("Path", StringValue(result.filePath, allocator), allocator);
        signature.AddMember("Valid", StringRef(result.isValid ? "YES" : "NO"), allocator);
        signature.AddMember("Error", StringValue(result.errorMessage, allocator), allocator);
        array.PushBack(signature, allocator);
    }
    return array;
}

enum class Report { DETAIL, CONCISE };

// Both reports go through here: the agent's files may hold bytes that are not UTF-8, and
// a report holds none. Once the run has its working directory open and checked and its files
// named, a report is written through that directory's descriptor, never by resolving its path
// again.
ReportFileWriter::Result WriteReport(const healthcommon::InitTool& initTool, const std::string& path, Report report,
                                     const std::string& content) {
    const ReportFileWriter writer;
    const healthcommon::WorkingDirectory* directory = initTool.GetWorkingDirectory();
    const healthcommon::RunFiles* files = initTool.GetRunFiles();
    if (directory == nullptr || files == nullptr) {
        return writer.Write(path, healthcommon::ReplaceInvalidUtf8(content));
    }
    const std::string& name = report == Report::DETAIL ? files->DetailReportName() : files->ConciseReportName();
    return writer.Write(directory->Descriptor(), name, healthcommon::ReplaceInvalidUtf8(content));
}

const char* YesNo(bool value) {
    return value ? "Yes" : "No";
}

// A value in the text report: one line, its control characters visible.
std::string Shown(const std::string& value) {
    return healthcommon::EscapeControlCharacters(value);
}

// A value on a line of standard error.
std::string OnTerminal(const std::string& value) {
    return healthcommon::EscapeForTerminal(value);
}

bool IsTextReportModule(const std::string& name) {
    return name == "SCA" || name == "PC" || name == "VM";
}

}  // namespace

ResultGenerator::ResultGenerator(const healthcommon::ToolConfig& toolConfig, const healthcommon::InitTool& initTool,
                                 const corehealth::BasicChecks& basicChecks,
                                 const corehealth::RunningProcessChecks& runningProcessChecks,
                                 const connectivity::CapiDetailsChecks& capiDetailsChecks,
                                 const connectivity::BackendConnectivityChecks& backendConnectivityChecks,
                                 const modules::ModuleChecks& moduleChecks,
                                 const modules::macos::patch::PatchHealthData& patchHealthData)
    : toolConfig_(toolConfig),
      initTool_(initTool),
      basicChecks_(basicChecks),
      runningProcessChecks_(runningProcessChecks),
      capiDetailsChecks_(capiDetailsChecks),
      backendConnectivityChecks_(backendConnectivityChecks),
      moduleChecks_(moduleChecks),
      patchHealthData_(patchHealthData) {}

void ResultGenerator::GenerateResults(HealthStatus overallHealth) const {
    vagent::common::LogInfo("Dumping all the gathered data into JSON file to create a detail report");
    GenerateResultJSON(overallHealth);
    vagent::common::LogInfo("Completed with the detail JSON report");
    vagent::common::LogInfo("Dumping all the gathered data into text file to create a concise report");
    GenerateResultTXT(overallHealth);
    vagent::common::LogInfo("Completed with the concise text report");
}

// ---------------------------------------------------------------------------------------------
// JSON detail report

void ResultGenerator::GenerateResultJSON(HealthStatus overallHealth) const {
    const std::string& path = toolConfig_.GetLocalHealthResultFileJSON();
    const std::string content = BuildResultJSON(overallHealth);
    const ReportFileWriter::Result written = WriteReport(initTool_, path, Report::DETAIL, content);
    detailReportWritten_ = written.outcome == ReportFileWriter::Outcome::WRITTEN;
    if (!detailReportWritten_) {
        vagent::common::LogError("Failed to open file ", path, " in write mode. ", " error :", written.reason);
        std::cerr << "Error: The detail report " << OnTerminal(path)
                  << " could not be written: " << OnTerminal(written.reason) << std::endl;
        NextStep::Say(std::cerr, NextStep::ReportNotWritten(path, content.size(), written, ::geteuid()));
    }
}

std::string ResultGenerator::BuildResultJSON(HealthStatus overallHealth) const {
    rapidjson::Document document;
    document.SetObject();
    Allocator& allocator = document.GetAllocator();

    AddGeneralMembers(document, allocator, overallHealth);
    AddAgentMembers(document, allocator);
    AddConnectivityMembers(document, allocator);

    const auto& agentSignatures = basicChecks_.GetCodeSignResultsData();
    if (!agentSignatures.empty()) {
        document.AddMember("AgentCodeSignature", SignatureArray(agentSignatures, allocator), allocator);
    }
    AddModules(document, allocator);

    Value errors(rapidjson::kArrayType);
    for (const std::vector<ErrorContext>* source : ErrorSources()) {
        AddErrorMsgsJSON(errors, allocator, *source);
    }
    document.AddMember("ErrorMessages", errors, allocator);

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

void ResultGenerator::AddGeneralMembers(Value& root, Allocator& allocator, HealthStatus overallHealth) const {
    const auto& general = basicChecks_.GetGeneralChecksData();
    const auto& registration = basicChecks_.GetAgentRegistrationData();
    root.AddMember("OverallHealth", StringValue(GetHealthStatusString(overallHealth), allocator), allocator);
    root.AddMember("Timestamp", StringValue(general.GetTimestamp(), allocator), allocator);
    root.AddMember("SystemTime", StringValue(general.GetSystemTime(), allocator), allocator);
    root.AddMember("LocalTime", StringValue(general.GetLocalTime(), allocator), allocator);
    root.AddMember("ToolVersion", FloatValue(static_cast<double>(general.GetToolVersion())), allocator);
    root.AddMember("AgentVersion", StringValue(general.GetVersion(), allocator), allocator);
    root.AddMember("JSONSchemaVersion", FloatValue(static_cast<double>(general.GetSchemaVersion())), allocator);
    root.AddMember("FreeDiskSpaceInMB", Value(static_cast<uint64_t>(general.GetDiskSpace())), allocator);
    root.AddMember("CustomerID", StringValue(registration.GetCustomerId(), allocator), allocator);
    root.AddMember("AgentID", StringValue(registration.GetAgentId(), allocator), allocator);
    root.AddMember("ActivationID", StringValue(registration.GetActivationId(), allocator), allocator);
    root.AddMember("CloudProvider", StringValue(registration.GetProviderName(), allocator), allocator);
    root.AddMember("ConfigID", StringValue(registration.GetConfigDbUuid(), allocator), allocator);
    root.AddMember("Provisioned", Value(registration.GetProvisioned()), allocator);
}

void ResultGenerator::AddAgentMembers(Value& root, Allocator& allocator) const {
    const auto& general = basicChecks_.GetGeneralChecksData();
    const auto& registration = basicChecks_.GetAgentRegistrationData();
    const auto& active = basicChecks_.GetAgentActiveData();
    const auto& cert = basicChecks_.GetCertData();

    Value memory(rapidjson::kObjectType);
    memory.AddMember("Virtual Memory Size", Value(static_cast<int64_t>(general.GetVsz())), allocator);
    memory.AddMember("Resident Set Size", Value(static_cast<int64_t>(general.GetRss())), allocator);
    Value counters(rapidjson::kObjectType);
    counters.AddMember("CPUUsageInMilliseconds", FloatValue(general.GetCpuUsage()), allocator);
    counters.AddMember("RAMUsageInMB", memory, allocator);
    root.AddMember("VexlorAgentPerformanceCounters", counters, allocator);

    Value services(rapidjson::kObjectType);
    services.AddMember("Name", StringValue(active.GetServiceName(), allocator), allocator);
    services.AddMember("State", StringValue(active.IsRunning(), allocator), allocator);
    services.AddMember("Version", StringValue(general.GetVersion(), allocator), allocator);
    services.AddMember("LogLevel", StringValue(registration.GetLogLevel(), allocator), allocator);
    root.AddMember("VexlorServices", services, allocator);

    Value presentStatus(rapidjson::kArrayType);
    for (const auto& [executable, state] : runningProcessChecks_.GetProcessStatus()) {
        Value process(rapidjson::kObjectType);
        process.AddMember("Name", StringValue(executable, allocator), allocator);
        process.AddMember("State", StringValue(state, allocator), allocator);
        presentStatus.PushBack(process, allocator);
    }
    Value processes(rapidjson::kObjectType);
    processes.AddMember("Present Status", presentStatus, allocator);
    root.AddMember("Vexlor Processes", processes, allocator);

    Value certificates(rapidjson::kObjectType);
    certificates.AddMember("Issuer", StringValue(cert.GetIssuer(), allocator), allocator);
    certificates.AddMember("Installed", Value(cert.GetInstalled()), allocator);
    certificates.AddMember("ExpiryDate", StringValue(cert.GetExpiryDate(), allocator), allocator);
    certificates.AddMember("Expired", Value(cert.GetExpired()), allocator);
    root.AddMember("Certificates", certificates, allocator);
}

void ResultGenerator::AddConnectivityMembers(Value& root, Allocator& allocator) const {
    const auto& capi = capiDetailsChecks_;
    Value communication(rapidjson::kObjectType);
    communication.AddMember("LastCAPI", StringValue(capi.GetLastCapi(), allocator), allocator);
    communication.AddMember("LastCAPIErrorCode", StringValue(capi.GetLastCapiErrorCode(), allocator), allocator);
    communication.AddMember("LastCAPIHttpCode", StringValue(capi.GetLastHttpCode(), allocator), allocator);
    communication.AddMember("CAPIInterval", StringValue(capi.GetCapiInterval(), allocator), allocator);
    communication.AddMember("CAPISequenceRetry", StringValue(capi.GetCapiSequenceRetry(), allocator), allocator);
    root.AddMember("AgentCommunicationDetails", communication, allocator);

    const auto& backend = backendConnectivityChecks_;
    Value proxyUrls(rapidjson::kArrayType);
    for (const std::string& proxy : backend.GetProxies()) {
        Value entry(rapidjson::kObjectType);
        entry.AddMember("Proxy", StringValue(proxy, allocator), allocator);
        proxyUrls.PushBack(entry, allocator);
    }
    Value proxyDetails(rapidjson::kObjectType);
    proxyDetails.AddMember("ProxyUrls", proxyUrls, allocator);
    proxyDetails.AddMember("DirectAttemptEnabled", Value(backend.GetDirectConnectionEnabled()), allocator);
    proxyDetails.AddMember("ProxyOrder", StringValue(backend.GetProxyOrder(), allocator), allocator);
    root.AddMember("ProxyDetails", proxyDetails, allocator);

    Value connectivity(rapidjson::kObjectType);
    connectivity.AddMember("Url", StringValue(backend.GetWebServiceURL(), allocator), allocator);
    connectivity.AddMember("Serverport", StringValue(backend.GetWebServicePort(), allocator), allocator);
    connectivity.AddMember("Secureprotocol", StringValue(backend.GetWebServiceUseSecure(), allocator), allocator);
    connectivity.AddMember("Proxyused", Value(backend.ProxyUsed()), allocator);
    connectivity.AddMember("Connectionsucceeded", Value(backend.IsConnectionSucceed()), allocator);
    connectivity.AddMember("Httperrorcode", Value(static_cast<uint64_t>(backend.GetHttpErrorCode())), allocator);
    connectivity.AddMember("Vexlorerrorcode", Value(static_cast<int>(backend.GetVexlorErrorCode())), allocator);
    connectivity.AddMember("ResponseString", StringValue(backend.GetReponsePayload(), allocator), allocator);
    Value backendConnectivity(rapidjson::kArrayType);
    backendConnectivity.PushBack(connectivity, allocator);
    root.AddMember("AgentBackendConnectivity", backendConnectivity, allocator);
}

void ResultGenerator::AddModules(Value& root, Allocator& allocator) const {
    Value modules(rapidjson::kArrayType);
    const auto moduleMap = moduleChecks_.GetModuleHealthDataMap();
    for (const auto& entry : moduleMap) {
        const auto& data = entry.second;
        Value module(rapidjson::kObjectType);
        module.AddMember("Name", StringValue(data.GetName(), allocator), allocator);
        module.AddMember("Enabled", Value(data.IsEnabled()), allocator);
        if (data.IsEnabled()) {
            module.AddMember("ManifestID", StringValue(data.GetManifestID(), allocator), allocator);
            module.AddMember("State", Value(static_cast<uint64_t>(data.GetState())), allocator);
            module.AddMember("ScanInterval", Value(static_cast<int64_t>(data.GetScanInterval())), allocator);
            module.AddMember("LastScanTime", StringValue(data.GetLastScanTime(), allocator), allocator);
            module.AddMember("LastuploadTime", StringValue(data.GetLastUploadTime(), allocator), allocator);
            module.AddMember("DeltaGuid", StringValue(data.GetDeltaGUID(), allocator), allocator);
            module.AddMember("SnapshotHash", Value(static_cast<uint64_t>(data.GetSnapshotHash())), allocator);
            module.AddMember("NextScanTime", StringValue(data.GetNextScanTime(), allocator), allocator);
            module.AddMember("StatusString", StringValue(data.GetStatusString(), allocator), allocator);
            const std::string health = data.GetName() + " " + GetHealthStatusString(data.GetHealthStatus());
            module.AddMember("ModuleHealthStatus", StringValue(health, allocator), allocator);
        }
        modules.PushBack(module, allocator);
    }
    modules.PushBack(BuildPatchModule(allocator), allocator);
    root.AddMember("Modules", modules, allocator);
}

Value ResultGenerator::BuildPatchModule(Allocator& allocator) const {
    const auto& patch = patchHealthData_;
    Value module(rapidjson::kObjectType);
    module.AddMember("Name", StringValue(patch.GetModuleName(), allocator), allocator);
    module.AddMember("Enabled", Value(patch.IsEnabled()), allocator);
    if (patch.IsEnabled()) {
        module.AddMember("ModuleHealthStatus", StringValue(GetHealthStatusString(patch.GetHealthStatus()), allocator),
                         allocator);
        if (!patch.GetCodeSignatureResults().empty()) {
            module.AddMember("CodeSigningResults", SignatureArray(patch.GetCodeSignatureResults(), allocator),
                             allocator);
        }
    }
    if (!patch.GetErrors().empty()) {
        Value errors(rapidjson::kArrayType);
        for (const ErrorContext& error : patch.GetErrors()) {
            Value object(rapidjson::kObjectType);
            object.AddMember("ErrorCode", Value(static_cast<int>(error.GetErrorCode())), allocator);
            object.AddMember("Severity", StringValue(GetSeverityString(error.GetSeverity()), allocator), allocator);
            object.AddMember("Msg", StringValue(error.GetErrorDescription(), allocator), allocator);
            object.AddMember("Details", StringValue(error.GetDiagnosticChecks(), allocator), allocator);
            errors.PushBack(object, allocator);
        }
        module.AddMember("PatchManagementError:", errors, allocator);
    }
    return module;
}

std::vector<const std::vector<ErrorContext>*> ResultGenerator::ErrorSources() const {
    return {&initTool_.GetErrorMsgs(),
            &basicChecks_.GetErrorMsg(),
            &runningProcessChecks_.GetErrorMsgs(),
            &capiDetailsChecks_.GetErrorMsgs(),
            &backendConnectivityChecks_.GetErrorMsgs(),
            &moduleChecks_.GetErrorMsgs()};
}

void ResultGenerator::AddErrorMsgsJSON(Value& errorArray, Allocator& allocator,
                                       const std::vector<ErrorContext>& errors) const {
    for (const ErrorContext& error : errors) {
        Value object(rapidjson::kObjectType);
        object.AddMember("ErrorCode", Value(static_cast<int>(error.GetErrorCode())), allocator);
        object.AddMember("Severity", StringValue(GetSeverityString(error.GetSeverity()), allocator), allocator);
        object.AddMember("ErrorDescription", StringValue(error.GetErrorDescription(), allocator), allocator);
        object.AddMember("DiagnosticChecks", StringValue(error.GetDiagnosticChecks(), allocator), allocator);
        errorArray.PushBack(object, allocator);
    }
}

// ---------------------------------------------------------------------------------------------
// Text concise report

void ResultGenerator::GenerateResultTXT(HealthStatus overallHealth) const {
    const std::string& path = toolConfig_.GetLocalHealthResultFileTxt();
    std::ostringstream report;
    WriteTextSummary(report, overallHealth);
    WriteScanModules(report);
    WritePatchModule(report);
    for (const std::vector<ErrorContext>* source : ErrorSources()) {
        AddErrorMsgsTXT(report, *source);
    }
    AddErrorMsgsTXT(report, patchHealthData_.GetErrors());
    report << "\n\n";
    // What stands at the detail report's name when this run did not write it is another's.
    if (detailReportWritten_) {
        report << "Detailed Report Location : " << Shown(toolConfig_.GetLocalHealthResultFileJSON()) << "\n\n";
    }
    report << "Concise Text Report Location : " << Shown(toolConfig_.GetLocalHealthResultFileTxt()) << "\n\n";
    // The console shows exactly what was written, never what the path names by now.
    const std::string written = healthcommon::ReplaceInvalidUtf8(report.str());
    const ReportFileWriter::Result result = WriteReport(initTool_, path, Report::CONCISE, written);
    if (result.outcome != ReportFileWriter::Outcome::WRITTEN) {
        vagent::common::LogError("Error: Unable to create the file at ", path, " error :", result.reason);
        std::cerr << "Error: The concise report " << OnTerminal(path)
                  << " could not be written: " << OnTerminal(result.reason) << std::endl;
        NextStep::Say(std::cerr, NextStep::ReportNotWritten(path, written.size(), result, ::geteuid()));
        return;
    }
    GenerateResultConsole(written);
}

void ResultGenerator::WriteTextSummary(std::ostream& report, HealthStatus overallHealth) const {
    const auto& active = basicChecks_.GetAgentActiveData();
    const auto& cert = basicChecks_.GetCertData();
    const auto& backend = backendConnectivityChecks_;
    report << ASTERISK_RULE << std::endl;
    report << "Vexlor Agent Local Health Check Tool Report : " << std::endl;
    report << ASTERISK_RULE << "\n" << std::endl;
    report << "Overall Health :" << GetHealthStatusString(overallHealth) << std::endl;
    report << "\nServices :\n\n    Name : " << Shown(active.GetServiceName())
           << "\n    State : " << Shown(active.IsRunning()) << std::endl;
    report << "\nCertificates :\n\n    Name : " << Shown(cert.GetIssuer())
           << "\n    Installed : " << YesNo(cert.GetInstalled()) << std::endl;
    report << "\nAgent Communication Details :\n\n    Last CAPI : " << Shown(capiDetailsChecks_.GetLastCapi())
           << "\n    CAPI Interval : " << Shown(capiDetailsChecks_.GetCapiInterval()) << std::endl;
    report << "\nBackend Connectivity :\n\n    Direct Connection :\n\t\tURL : " << Shown(backend.GetWebServiceURL())
           << "\n\t\tConnection Succeeded : " << YesNo(backend.IsConnectionSucceed()) << std::endl;
    report << "\nModules :\n" << std::endl;
}

void ResultGenerator::WriteScanModules(std::ostream& report) const {
    const auto moduleMap = moduleChecks_.GetModuleHealthDataMap();
    for (const auto& entry : moduleMap) {
        const auto& data = entry.second;
        if (!IsTextReportModule(data.GetName())) {
            continue;
        }
        report << "\n    Name : " << data.GetName() << std::endl;
        report << "    Module Type : "
               << "Scan based" << std::endl;
        if (data.IsEnabled()) {
            report << "    State : " << static_cast<uint64_t>(data.GetState()) << std::endl;
            report << "    Enabled : "
                   << "True" << std::endl;
            report << "    Last Scan Time : " << Shown(data.GetLastScanTime()) << std::endl;
            report << "    Scan Interval : " << static_cast<int64_t>(data.GetScanInterval()) << std::endl;
            report << "    Next Scan Time : " << Shown(data.GetNextScanTime()) << std::endl;
            report << "    Module Health : " << GetHealthStatusString(data.GetHealthStatus()) << std::endl;
        } else {
            report << "    Enabled : "
                   << "False" << std::endl;
        }
    }
}

void ResultGenerator::WritePatchModule(std::ostream& report) const {
    if (!patchHealthData_.IsEnabled()) {
        return;
    }
    report << "\n    Name : " << PATCH_MODULE_NAME << std::endl;
    report << "    Enabled : "
           << "True" << std::endl;
    report << "    Module Health: " << GetHealthStatusString(patchHealthData_.GetHealthStatus()) << std::endl;
}

void ResultGenerator::AddErrorMsgsTXT(std::ostream& report, const std::vector<ErrorContext>& errors) const {
    for (const ErrorContext& error : errors) {
        report << "\nErrorMessages :" << std::endl;
        report << "\n\tErrorCode : " << static_cast<int>(error.GetErrorCode())
               << "\n\tSeverity : " << GetSeverityString(error.GetSeverity())
               << "\n\tErrorDescription : " << Shown(error.GetErrorDescription())
               << "\n\tDiagnosticChecks : " << Shown(error.GetDiagnosticChecks());
    }
}

// ---------------------------------------------------------------------------------------------
// Console summary

void ResultGenerator::GenerateResultConsole(const std::string& reportText) const {
    std::istringstream report(reportText);
    std::string line;
    while (std::getline(report, line)) {
        std::cout << line << std::endl;
    }
}

}  // namespace localhealthcheck::macos
