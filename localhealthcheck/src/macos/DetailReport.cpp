/*
 * Builds the detailed report as a RapidJSON document and returns it as compact JSON text. Helpers
 * add general facts, agent state, connectivity and modules to one root object, after which the
 * error records are collected into a single array. All of them share the document's allocator,
 * which owns the copied strings and the nested values, so the document has to live until the text
 * is written. Adding a value to an object or array moves it and leaves the source null; each
 * nested value is therefore filled completely before it is attached.
 */
#include "macos/DetailReport.h"

#include <cmath>
#include <cstdint>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "connectivity/BackendConnectivityChecks.h"
#include "connectivity/CapiDetailsChecks.h"
#include "macos/BasicChecks.h"
#include "macos/RunningProcessChecks.h"
#include "modules/ModuleChecks.h"
#include "modules/macos/patch/PatchHealthData.h"

namespace localhealthcheck::macos {

using healthcommon::ErrorContext;
using healthcommon::GetHealthStatusString;
using healthcommon::GetSeverityString;
using healthcommon::HealthStatus;
using rapidjson::StringRef;
using rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

namespace {

// Copies the text into the document's memory, so a temporary string may be passed. The length is
// given explicitly, so a zero byte inside the text does not cut it short.
Value StringValue(const std::string& text, Allocator& allocator) {
    return Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// The compact writer refuses NaN and infinities and would leave a cut-off document;
// such a value is written as null.
Value FloatValue(double number) {
    return std::isfinite(number) ? Value(number) : Value(rapidjson::kNullType);
}

// Works for any range whose elements have filePath, isValid and errorMessage; it serves both the
// agent's results and the patch module's. An empty range gives an empty array, and the callers
// check for that first to leave the member out.
template <typename CodeSignatureResults>
Value SignatureArray(const CodeSignatureResults& results, Allocator& allocator) {
    Value array(rapidjson::kArrayType);
    for (const auto& result : results) {
        Value signature(rapidjson::kObjectType);
        signature.AddMember("Path", StringValue(result.filePath, allocator), allocator);
        // StringRef stores only a pointer, which is enough here because both literals live as long
        // as the program. The flag is written as the text "YES" or "NO", not as a JSON boolean.
        signature.AddMember("Valid", StringRef(result.isValid ? "YES" : "NO"), allocator);
        signature.AddMember("Error", StringValue(result.errorMessage, allocator), allocator);
        array.PushBack(signature, allocator);
    }
    return array;
}

// Members are written in the order they are added, so the order of these calls is the order in the
// report. Member names are string literals and are referenced, not copied.
void AddGeneralMembers(Value& root, Allocator& allocator, const ReportSources& sources, HealthStatus overallHealth) {
    const auto& general = sources.basicChecks.GetGeneralChecksData();
    const auto& registration = sources.basicChecks.GetAgentRegistrationData();
    root.AddMember("OverallHealth", StringValue(GetHealthStatusString(overallHealth), allocator), allocator);
    root.AddMember("Timestamp", StringValue(general.GetTimestamp(), allocator), allocator);
    root.AddMember("SystemTime", StringValue(general.GetSystemTime(), allocator), allocator);
    root.AddMember("LocalTime", StringValue(general.GetLocalTime(), allocator), allocator);
    root.AddMember("ToolVersion", FloatValue(static_cast<double>(general.GetToolVersion())), allocator);
    root.AddMember("AgentVersion", StringValue(general.GetVersion(), allocator), allocator);
    root.AddMember("JSONSchemaVersion", FloatValue(static_cast<double>(general.GetSchemaVersion())), allocator);
    // Value has integer constructors for int, unsigned, int64_t and uint64_t only. The cast names
    // one of them, so the choice does not depend on the getter's own type.
    root.AddMember("FreeDiskSpaceInMB", Value(static_cast<uint64_t>(general.GetDiskSpace())), allocator);
    root.AddMember("CustomerID", StringValue(registration.GetCustomerId(), allocator), allocator);
    root.AddMember("AgentID", StringValue(registration.GetAgentId(), allocator), allocator);
    root.AddMember("ActivationID", StringValue(registration.GetActivationId(), allocator), allocator);
    root.AddMember("CloudProvider", StringValue(registration.GetProviderName(), allocator), allocator);
    root.AddMember("ConfigID", StringValue(registration.GetConfigDbUuid(), allocator), allocator);
    root.AddMember("Provisioned", Value(registration.GetProvisioned()), allocator);
}

// Needs the service check to have run, since GetAgentActiveData throws std::logic_error before
// that and no report would be built.
void AddAgentMembers(Value& root, Allocator& allocator, const ReportSources& sources) {
    const auto& general = sources.basicChecks.GetGeneralChecksData();
    const auto& registration = sources.basicChecks.GetAgentRegistrationData();
    const auto& active = sources.basicChecks.GetAgentActiveData();
    const auto& cert = sources.basicChecks.GetCertData();

    // Built from the inside out: memory goes into counters, and counters into the root. Attaching
    // counters to the root first would leave the local null, and the later AddMember calls on it
    // would fail.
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
    // The same agent version that stands at the top level as "AgentVersion"; both come from the
    // general record and so agree.
    services.AddMember("Version", StringValue(general.GetVersion(), allocator), allocator);
    services.AddMember("LogLevel", StringValue(registration.GetLogLevel(), allocator), allocator);
    root.AddMember("VexlorServices", services, allocator);

    // One object per executable, in the order the container yields them. With no entries, "Present
    // Status" is still written, as an empty array.
    Value presentStatus(rapidjson::kArrayType);
    for (const auto& [executable, state] : sources.runningProcessChecks.GetProcessStatus()) {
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
    // Name and expiry keep their defaults when no certificate was read, so such a record shows
    // "NA" texts, Installed false and Expired true.
    certificates.AddMember("Expired", Value(cert.GetExpired()), allocator);
    root.AddMember("Certificates", certificates, allocator);
}

// Unlike the text report, values go in unescaped here; the JSON writer escapes control characters
// when the document is serialized.
void AddConnectivityMembers(Value& root, Allocator& allocator, const ReportSources& sources) {
    const auto& capi = sources.capiDetailsChecks;
    Value communication(rapidjson::kObjectType);
    communication.AddMember("LastCAPI", StringValue(capi.GetLastCapi(), allocator), allocator);
    communication.AddMember("LastCAPIErrorCode", StringValue(capi.GetLastCapiErrorCode(), allocator), allocator);
    communication.AddMember("LastCAPIHttpCode", StringValue(capi.GetLastHttpCode(), allocator), allocator);
    communication.AddMember("CAPIInterval", StringValue(capi.GetCapiInterval(), allocator), allocator);
    communication.AddMember("CAPISequenceRetry", StringValue(capi.GetCapiSequenceRetry(), allocator), allocator);
    root.AddMember("AgentCommunicationDetails", communication, allocator);

    const auto& backend = sources.backendConnectivityChecks;
    // Each proxy becomes its own object with a "Proxy" member. Without proxies the member remains,
    // as an empty array, so a reader finds the same structure in both cases.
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
    // The single connection result is wrapped in an array, so readers of
    // "AgentBackendConnectivity" must take its first element rather than treat it as an object.
    Value backendConnectivity(rapidjson::kArrayType);
    backendConnectivity.PushBack(connectivity, allocator);
    root.AddMember("AgentBackendConnectivity", backendConnectivity, allocator);
}

// Returns an object for a disabled module too, holding its name and Enabled false. Health and
// signatures are added only for an enabled module, and signatures only if there are some.
Value PatchModule(Allocator& allocator, const modules::macos::patch::PatchHealthData& patch) {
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
    // Stands outside the enabled branch, so errors recorded for a disabled patch module are still
    // reported. They stay in this module's object and are not added to "ErrorMessages" from here.
    if (!patch.GetErrors().empty()) {
        Value errors(rapidjson::kArrayType);
        AddErrorObjects(errors, allocator, patch.GetErrors(), PATCH_ERROR_KEYS);
        // The colon is part of the member name, so a reader has to look it up with the colon.
        module.AddMember("PatchManagementError:", errors, allocator);
    }
    return module;
}

void AddModules(Value& root, Allocator& allocator, const ReportSources& sources) {
    Value modules(rapidjson::kArrayType);
    // Kept in a local for the whole loop, since data refers into it.
    const auto moduleMap = sources.moduleChecks.GetModuleHealthDataMap();
    for (const auto& entry : moduleMap) {
        const auto& data = entry.second;
        Value module(rapidjson::kObjectType);
        module.AddMember("Name", StringValue(data.GetName(), allocator), allocator);
        module.AddMember("Enabled", Value(data.IsEnabled()), allocator);
        // A disabled module carries only its name and Enabled false; readers must not expect the
        // scan members there.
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
            // The status is prefixed with the module name: for a module named "VM" the text is "VM
            // ", then the health string. The patch module's member of the same name holds the
            // health string alone.
            const std::string health = data.GetName() + " " + GetHealthStatusString(data.GetHealthStatus());
            module.AddMember("ModuleHealthStatus", StringValue(health, allocator), allocator);
        }
        modules.PushBack(module, allocator);
    }
    // The patch entry is added whether or not the module is enabled, and is the last element of
    // the array. The array therefore has at least one element.
    modules.PushBack(PatchModule(allocator, sources.patchHealthData), allocator);
    root.AddMember("Modules", modules, allocator);
}

}  // namespace

std::string BuildDetailReport(const ReportSources& sources, HealthStatus overallHealth) {
    rapidjson::Document document;
    // A new Document is null, and AddMember requires an object, so this has to come before the
    // first helper.
    document.SetObject();
    Allocator& allocator = document.GetAllocator();

    AddGeneralMembers(document, allocator, sources, overallHealth);
    AddAgentMembers(document, allocator, sources);
    AddConnectivityMembers(document, allocator, sources);

    const auto& agentSignatures = sources.basicChecks.GetCodeSignResultsData();
    // The member is missing, not empty, when there are no signature results.
    if (!agentSignatures.empty()) {
        document.AddMember("AgentCodeSignature", SignatureArray(agentSignatures, allocator), allocator);
    }
    AddModules(document, allocator, sources);

    // One array collects the records of all lists in the order ErrorLists gives them. For example,
    // lists of two, none and one record give three elements. Without records the member is still
    // written, as an empty array.
    Value errors(rapidjson::kArrayType);
    for (const std::vector<ErrorContext>* list : sources.ErrorLists()) {
        AddErrorObjects(errors, allocator, *list, RUN_ERROR_KEYS);
    }
    document.AddMember("ErrorMessages", errors, allocator);

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // FloatValue has already replaced the numbers that would make the writer stop midway, so the
    // buffer holds a whole document afterwards.
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Appends to the given array and leaves its earlier elements alone, which lets the caller pass
// several lists in turn. The keys parameter sets two of the member names, so the run's errors and
// the patch errors can share this code.
void AddErrorObjects(Value& errorArray, Allocator& allocator, const std::vector<ErrorContext>& errors,
                     const ErrorObjectKeys& keys) {
    for (const ErrorContext& error : errors) {
        Value object(rapidjson::kObjectType);
        object.AddMember("ErrorCode", Value(static_cast<int>(error.GetErrorCode())), allocator);
        object.AddMember("Severity", StringValue(GetSeverityString(error.GetSeverity()), allocator), allocator);
        // The key is referenced, not copied, so the strings in keys must outlive the document the
        // array belongs to. The description itself is copied.
        object.AddMember(StringRef(keys.description), StringValue(error.GetErrorDescription(), allocator), allocator);
        object.AddMember(StringRef(keys.diagnosticChecks), StringValue(error.GetDiagnosticChecks(), allocator),
                         allocator);
        errorArray.PushBack(object, allocator);
    }
}

}  // namespace localhealthcheck::macos
