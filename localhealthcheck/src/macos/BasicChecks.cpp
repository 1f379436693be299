/*
 * Gathers the basic facts of a health report: registration, version, times, disk space, service
 * state, resource use, certificate and code signature. ProcessInfo runs the checks one after
 * another, each storing its findings in a data record and adding its failures to the shared
 * errors_ list. Facts come from the configuration file, the settings database, shell commands and
 * the platform's process table. The process checks share one rule for telling the agent from other
 * processes of the same name or command line, which they take from the AgentProcessChoice
 * functions.
 */
#include "macos/BasicChecks.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/UUID.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "dbsqlstorage/SettingsInterface.h"
#include "healthcommon/PropertyFile.h"
#include "healthcommon/TimeUtils.h"
#include "macos/AgentProcessChoice.h"
#include "macos/CertificateParsing.h"
#include "macos/PgrepListing.h"
#include "modules/macos/CodeSignatureVerifier.h"
#include "platform/CodeSigning.h"
#include "platform/ProcessTable.h"
#include "util/CommandDetails.h"
#include "util/CommandResult.h"
#include "util/ExecuteCommand.h"
#include "util/RegularFile.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::corehealth {

using dbsqlstorage::LastValue;
using dbsqlstorage::ReadSetting;
namespace settings = dbsqlstorage::settings;
using vagent::common::LogInfo;

namespace {

// The grep may match several lines, in which case awk prints one version per line; CheckVersion
// joins them.
const char* const VERSION_COMMAND = "pkgutil --pkg-info com.vexlor.cloud-agent | grep version | awk '{print $2}'";
// Appended to the install path to give the file that CheckService searches for and that listed
// processes are compared with.
const char* const AGENT_EXECUTABLE_SUFFIX = "/Contents/MacOS/vexlor-cloud-agent";
// Serves both as the service name in the report and as the exact process name that the CPU and
// memory checks look for, so changing it changes what they find.
const char* const SERVICE_NAME = "vexlor-cloud-agent";
const char* const STATE_RUNNING = "Running";
const char* const STATE_NOT_RUNNING = "Not Running";
const char* const REGISTRATION_HINT =
    "Run registartion command similar to : sudo /Applications/VexlorCloudAgent.app/Contents/MacOS/"
    "vexlor-cloud-agent.sh ActivationId=XXXXXXXX CustomerId=XXXXXX LogLevel=5";
const char* const NO_AGENT_ID_ROW = "Vexlor agent is not provisioned, DB does not have value";
constexpr float REPORT_SCHEMA_VERSION = 1.0F;
// 1024 * 1024. Dividing an integer by it drops the remainder, while dividing a double keeps the
// fraction.
constexpr uint64_t BYTES_PER_MB = 1048576;

// Callers treat a false result and an empty output alike, since a command that ran may still have
// found nothing.
bool RunCommand(const std::string& commandLine, util::CommandResult& result) {
    const util::CommandDetails details(commandLine);
    return util::ExecuteCommand(details, result);
}

// CPU time and memory of the agent process.
constexpr double CPU_USAGE_UNKNOWN = -1.0;
constexpr double NANOSECONDS_PER_MILLISECOND = 1000000.0;

// The agent certificate: one PEM certificate, far smaller than this.
constexpr std::size_t MAX_CERTIFICATE_FILE_BYTES = 1024 * 1024;

}  // namespace

// Measures the real system; the other constructor lets the caller supply the process table and the
// code signing layer.
BasicChecks::BasicChecks(vagent::common::SqlStorage& storage, const healthcommon::ToolConfig& config)
    : BasicChecks(storage, config, platform::ProcessTable::System(), platform::CodeSigning::System()) {}

// The registration, certificate and general records exist from the start, so a failed check leaves
// their defaults in place. agentActiveData_ is not built here: it stays null until CheckService
// has a result.
BasicChecks::BasicChecks(vagent::common::SqlStorage& storage, const healthcommon::ToolConfig& config,
                         const platform::ProcessTable& processTable, const platform::CodeSigning& codeSigning)
    : agentRegistrationData_(std::make_unique<AgentRegistrationData>()),
      certData_(std::make_unique<CertData>()),
      generalChecksData_(std::make_unique<GeneralChecksData>()),
      storage_(storage),
      config_(config),
      processTable_(processTable),
      codeSigning_(codeSigning) {}

BasicChecks::~BasicChecks() = default;

// CheckService builds the record whether or not the agent is running, so the exception means that
// the check was not reached, not that the service is down.
const AgentActiveData& BasicChecks::GetAgentActiveData() const {
    if (!agentActiveData_) {
        throw std::logic_error("BasicChecks: the service check has not run");
    }
    return *agentActiveData_;
}

// Runs the table of steps in order, with a log line before and after each. The closing line says
// "Completed" after a failed check too, so errors_ tells the outcome. An exception that a check
// lets out ends the sequence, and the later steps do not run.
void BasicChecks::ProcessInfo() {
    const struct {
        const char* before;
        std::function<bool()> check;
        const char* after;
    } steps[] = {
        {"Checking for the .conf data", [this] { return GetConfInfo(); }, "Completed with the .conf file information"},
        {"Checking for the installed agent version", [this] { return CheckVersion(); },
         "Completed with the installed agent version"},
        {"Checking for the current timestamp", [this] { return CheckTimestamp(); },
         "Completed with the current timestamp"},
        {"Checking for the free disk space in MB", [this] { return CheckDiskspace(); },
         "Completed with the free disk space in MB"},
        {"Checking for the JSON Schema Version", [this] { return CheckSchemaVersion(); },
         "Completed with the JSON Schema Version"},
        {"Checking for the provisioning of agent", [this] { return CheckProvision(); },
         "Done with the provisioning of agent"},
        {"Retrieving the cloud provider information", [this] { return CheckProviderInfo(); },
         "Completed with the cloud provider information"},
        {"Retrieving the config uuid information", [this] { return CheckConfigUuidInfo(); },
         "Completed with the config uuid information"},
        {"Checking for the background service", [this] { return CheckService(); },
         "Completed with the background service check"},
        {"Checking for the CPU Usage", [this] { return CpuUsageInMM(); }, "Completed with the CPU Usage"},
        {"Checking for the RAM Usage", [this] { return RamUsageInMB(); }, "Completed with the RAM Usage"},
        {"Retrieving the certificate details", [this] { return GetCertificateDetails(); },
         "Completed with the certificate details"},
        {"Verifying agent code signature", [this] { return VerifyAgentCodeSignature(config_.GetAgentInstallPath()); },
         "Completed agent code signature verification"},
    };
    for (const auto& step : steps) {
        LogInfo(step.before);
        // The result is dropped: a check that returns false has already added its entry to
        // errors_, and the next step does not depend on it.
        step.check();
        LogInfo(step.after);
    }
}

// A key missing from the file gives an empty text and no error. Only a POCO exception, such as one
// from loading the file, makes the check fail.
bool BasicChecks::GetConfInfo() {
    try {
        const Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> conf =
            healthcommon::LoadPropertyFile(config_.GetAgentRegisterConfFile());
        agentRegistrationData_->SetActivationId(conf->getString("ActivationId", ""));
        agentRegistrationData_->SetCustomerId(conf->getString("CustomerId", ""));
        agentRegistrationData_->SetLogLevel(conf->getString("LogLevel", ""));
        return true;
    } catch (const Poco::Exception& e) {
        errors_.emplace_back(healthcommon::CONF_FILE_UNREADABLE, healthcommon::HIGH, "Unable to open .conf file",
                             "Could not retrive conf details");
        LogInfo("Unable to open .conf file and could not retrive conf details", e.displayText());
        return false;
    }
}

bool BasicChecks::CheckVersion() {
    util::CommandResult result;
    // By default a shell pipeline ends with the status of its last command, so awk can succeed
    // although pkgutil or grep found nothing. The test for empty output catches that, and it also
    // guarantees the last character that back() reads below.
    if (!RunCommand(VERSION_COMMAND, result) || result.output.empty()) {
        errors_.emplace_back(healthcommon::AGENT_COMMAND_FAILED, healthcommon::MEDIUM,
                             std::string("Unable to fetch agent version Executing command: ") + VERSION_COMMAND,
                             result.error);
        LogInfo("Executing command: ", VERSION_COMMAND, " Error:", result.error);
        LogInfo("Unable to fetch agent version");
        return false;
    }
    std::string version = result.output;
    // The final line feed ends the output; inner line feeds separate versions.
    if (version.back() == '\n') {
        version.pop_back();
    }
    // For example, an output of "5.1.0", line feed, "5.2.0", line feed has lost its last line feed
    // by now and becomes "5.1.0-5.2.0".
    for (char& c : version) {
        if (c == '\n') {
            c = '-';
        }
    }
    generalChecksData_->SetVersion(version);
    return true;
}

// Stores the moment in three forms: UTC text, the ctime text and local time. The first two must
// succeed, whereas a failed local conversion is only logged and the check still returns true with
// the local time left unset.
bool BasicChecks::CheckTimestamp() {
    try {
        generalChecksData_->SetTimestamp(healthcommon::GetCurrentTimeStamp());
        const std::time_t now = std::time(nullptr);
        char systemTime[64] = {};
        if (::ctime_r(&now, systemTime) == nullptr) {
            // Thrown only to reach the handler below, which records the error and returns false.
            throw std::runtime_error("ctime_r failed");
        }
        generalChecksData_->SetSystemTime(systemTime);
        std::tm local{};
        if (::localtime_r(&now, &local) == nullptr) {
            LogInfo("Error occurred while retrieving Local Time Stamp");
        } else {
            // The pattern always yields 19 characters for a four-digit year, such as 2024-05-01
            // 09:15:02, well within the 32 bytes.
            char localTime[32] = {};
            std::strftime(localTime, sizeof(localTime), "%Y-%m-%d %H:%M:%S", &local);
            generalChecksData_->SetLocalTime(localTime);
        }
        return true;
    } catch (const std::exception&) {
        errors_.emplace_back(healthcommon::DATA_RETRIEVAL_FAILED, healthcommon::LOW,
                             "Error occurred while retrieving Time Stamp", "Could not get current Timestamp");
        LogInfo("Error occurred while retrieving Time Stamp");
        return false;
    }
}

bool BasicChecks::CheckDiskspace() {
    try {
        // The space an unprivileged user may still write; freeSpace() would count the
        // blocks reserved for root on Linux.
        const Poco::File root("/");
        // Whole megabytes, rounded down: 1,572,864 bytes count as 1.
        generalChecksData_->SetDiskSpace(static_cast<uint64_t>(root.usableSpace()) / BYTES_PER_MB);
        return true;
    } catch (const Poco::Exception& e) {
        errors_.emplace_back(healthcommon::DATA_RETRIEVAL_FAILED, healthcommon::MEDIUM,
                             "Error occurred while retrieving Disk Space", "Could not get free disk space");
        LogInfo("Error occurred while retrieving Disk Space", e.displayText());
        return false;
    }
}

// Cannot fail; it returns a bool only to fit the table of steps in ProcessInfo.
bool BasicChecks::CheckSchemaVersion() {
    generalChecksData_->SetSchemaVersion(REPORT_SCHEMA_VERSION);
    return true;
}

// The return value tells whether the database holds an agent id row, not whether the agent is
// provisioned. A row with an empty or nil id adds an error and the check still returns true, so
// readers must look at the provisioned flag or errors_.
bool BasicChecks::CheckProvision() {
    const std::vector<dbsqlstorage::SettingsRecord> rows = ReadSetting(storage_, settings::AGENT_ID);
    if (rows.empty()) {
        errors_.emplace_back(healthcommon::NOT_PROVISIONED, healthcommon::HIGH, NO_AGENT_ID_ROW, NO_AGENT_ID_ROW);
        LogInfo("Vexlor agent is not provisioned");
        return false;
    }
    const std::string nilUuid = Poco::UUID::null().toString();
    for (const dbsqlstorage::SettingsRecord& row : rows) {
        // Stored before it is judged, so the record shows the id found even when that id counts as
        // not provisioned.
        agentRegistrationData_->SetAgentId(row.GetValue());
        const std::string& agentId = agentRegistrationData_->GetAgentId();
        if (agentId.empty() || agentId == nilUuid) {
            errors_.emplace_back(healthcommon::NOT_PROVISIONED, healthcommon::HIGH, "Vexlor agent is not provisioned",
                                 REGISTRATION_HINT);
            LogInfo("Vexlor agent is not provisioned");
        } else {
            agentRegistrationData_->SetProvisioned(true);
        }
    }
    return true;
}

// The setter is passed as a member pointer, which lets this check and the next share one routine.
// The first text goes to both the log and the error entry, the second to the error entry alone.
bool BasicChecks::CheckProviderInfo() {
    return ReadRegistrationSetting(settings::PROVIDER_NAME, &AgentRegistrationData::SetProviderName,
                                   "Unable to get the cloud provider information",
                                   "Could not retrive cloud provider name");
}

bool BasicChecks::CheckConfigUuidInfo() {
    return ReadRegistrationSetting(settings::CONFIG_DB_UUID, &AgentRegistrationData::SetConfigDbUuid,
                                   "Unable to get the config uuid information", "Could not retrive config db uuid");
}

// A setting stored into the registration record, the last row winning; without a row the
// record keeps its default and the error is recorded.
bool BasicChecks::ReadRegistrationSetting(dbsqlstorage::SettingKey key, RegistrationSetter store, const char* missing,
                                          const char* diagnostic) {
    // The test below is on the optional, not on the text in it, so an empty value that was read is
    // stored and counts as success.
    const std::optional<std::string> value = LastValue(ReadSetting(storage_, key));
    if (!value) {
        errors_.emplace_back(healthcommon::CONFIG_DB_NOT_ACCESSIBLE, healthcommon::HIGH, missing, diagnostic);
        LogInfo(missing);
        return false;
    }
    (agentRegistrationData_.get()->*store)(*value);
    return true;
}

std::string BasicChecks::AgentExecutable() const {
    return config_.GetAgentInstallPath() + AGENT_EXECUTABLE_SUFFIX;
}

// Lists processes by command line, then accepts the service as running only if the process table
// confirms that one of them executes the agent's file. A listing that holds only other matches,
// such as an editor with the path in its arguments, is reported as not running.
bool BasicChecks::CheckService() {
    const std::string agentPath = AgentExecutable();
    const std::string commandLine = "pgrep -f " + agentPath;
    util::CommandResult result;
    // RunCommand must come first, as it fills the output tested after it.
    const bool listed = RunCommand(commandLine, result) && !result.output.empty();
    const bool running =
        listed && AnyListedProcessIsTheAgent(PgrepListing(result.output).ProcessIds(), agentPath, processTable_);
    if (!running) {
        // Also reached when pgrep succeeded but none of its ids was the agent; result.error may
        // then be empty although the check failed.
        errors_.emplace_back(healthcommon::AGENT_COMMAND_FAILED, healthcommon::MEDIUM,
                             "Executing command: " + commandLine, result.error);
        LogInfo("Executing command: ", commandLine, " Error:", result.error);
    }
    // Built on both outcomes, so GetAgentActiveData works after a negative result too.
    agentActiveData_ =
        std::make_unique<AgentActiveData>("Installed", SERVICE_NAME, running ? STATE_RUNNING : STATE_NOT_RUNNING);
    return running;
}

// Resource use, certificate and code signature: measured by the platform layer.

bool BasicChecks::CpuUsageInMM() {
    try {
        // Unlike the -f search in CheckService, -x compares the whole process name, so a command
        // line that merely mentions the agent does not match.
        const std::string command = std::string("pgrep -x \"") + SERVICE_NAME + "\"";
        LogInfo("ExecuteCommand: ", command);
        util::CommandResult result;
        if (!RunCommand(command, result) || result.output.empty()) {
            errors_.emplace_back(healthcommon::CPU_USAGE_COMMAND_FAILED, healthcommon::MEDIUM,
                                 "Getting CPU Usage Executing command: " + command, result.output + result.error);
            LogInfo("Executing command: ", command, " Error:", result.error);
            generalChecksData_->SetCpuUsage(CPU_USAGE_UNKNOWN);
            // Reports true even though nothing was measured: the unknown value, -1, marks the gap
            // in the record. Only an exception makes this check return false.
            return true;
        }
        const std::string pidText = AgentPidText(PgrepListing(result.output), AgentExecutable(), processTable_);
        platform::ProcessId pid = 0;
        platform::TaskInfo taskInfo;
        // The text may be a line that is not a number, namely pgrep's first line when no id could
        // be read from the listing. The process table is asked only about an id that parsed.
        const bool isPid = PgrepListing::ParseProcessId(pidText, pid);
        if (isPid && processTable_.GetTaskInfo(pid, taskInfo)) {
            // User and system time are added, so the figure is CPU time used up so far, not a
            // percentage of load. A sum of 2,500,000,000 divided by 1,000,000 is logged as 2500
            // ms.
            const std::uint64_t cpuTime = taskInfo.totalUserTime + taskInfo.totalSystemTime;
            const double cpuUsage = static_cast<double>(cpuTime) / NANOSECONDS_PER_MILLISECOND;
            LogInfo("CPU usage for PID ", pidText, ": ", cpuUsage, " ms");
            generalChecksData_->SetCpuUsage(cpuUsage);
            return true;
        }
        // Copied before any logging, because a later call may overwrite errno. It is used only if
        // an id was parsed, since otherwise no read of the process was attempted.
        const int error = errno;
        LogInfo("Failed to get CPU usage for PID:", pidText);
        if (isPid) {
            LogInfo("proc_pidinfo failed for PID ", pidText, ": ", TaskInfoFailure(error));
        }
        generalChecksData_->SetCpuUsage(CPU_USAGE_UNKNOWN);
        return true;
    } catch (const std::exception& e) {
        LogInfo("Exception in CpuUsageInMM: ", e.what());
        generalChecksData_->SetCpuUsage(CPU_USAGE_UNKNOWN);
        errors_.emplace_back(healthcommon::DATA_RETRIEVAL_FAILED, healthcommon::HIGH, "Exception in CpuUsageInMM",
                             e.what());
        return false;
    }
}

// Finds the agent by process name in the full process table, without a shell command, then stores
// its resident and virtual size. Each failure returns before the two sizes are set, so they are
// either both updated or both left alone.
bool BasicChecks::RamUsageInMB() {
    try {
        const std::size_t room = processTable_.CountPids();
        if (room == 0) {
            errors_.emplace_back(healthcommon::DATA_RETRIEVAL_FAILED, healthcommon::MEDIUM,
                                 "Failed to enumerate processes", "proc_listpids size query failed");
            return false;
        }
        std::vector<platform::ProcessId> pids(room, 0);
        // Processes can start or end between the count and the listing. The smaller of the two
        // figures is taken so that the loop below stays inside the vector: with room for 400 and a
        // reported 410, it reads 400.
        const std::size_t listed = std::min(processTable_.ListPids(pids), pids.size());
        if (listed == 0) {
            errors_.emplace_back(healthcommon::DATA_RETRIEVAL_FAILED, healthcommon::MEDIUM,
                                 "Failed to enumerate processes", "proc_listpids returned no data");
            return false;
        }
        std::vector<platform::ProcessId> named;
        for (std::size_t i = 0; i < listed; ++i) {
            std::string name;
            // Unused entries of the vector are still zero, and ids of zero or less are passed over
            // before the name is asked for. A process whose name cannot be read, perhaps because
            // it has just ended, is skipped as well.
            if (pids[i] > 0 && processTable_.GetName(pids[i], name) && name == SERVICE_NAME) {
                named.push_back(pids[i]);
            }
        }
        // This return also upholds the precondition of ChosenAgentPid, which needs at least one
        // id.
        if (named.empty()) {
            errors_.emplace_back(healthcommon::DATA_RETRIEVAL_FAILED, healthcommon::MEDIUM,
                                 "Vexlor Cloud Agent process not found", "Process vexlor-cloud-agent is not running");
            return false;
        }
        const platform::ProcessId pid = ChosenAgentPid(named, AgentExecutable(), processTable_);
        platform::TaskInfo taskInfo;
        if (!processTable_.GetTaskInfo(pid, taskInfo)) {
            LogInfo("proc_pidinfo failed for PID ", pid, ": ", TaskInfoFailure(errno));
            errors_.emplace_back(healthcommon::DATA_RETRIEVAL_FAILED, healthcommon::MEDIUM,
                                 "Failed to get process memory info", "proc_pidinfo failed for Vexlor agent");
            return false;
        }
        // The size becomes a double before the division, so fractions survive: 78,643,200 bytes
        // give 75.0 and 1,572,864 give 1.5.
        generalChecksData_->SetRss(static_cast<double>(taskInfo.residentSize) / BYTES_PER_MB);
        generalChecksData_->SetVsz(static_cast<double>(taskInfo.virtualSize) / BYTES_PER_MB);
        return true;
    } catch (const std::exception& e) {
        LogInfo("Exception in RamUsageInMB: ", e.what());
        errors_.emplace_back(healthcommon::DATA_RETRIEVAL_FAILED, healthcommon::MEDIUM, "Exception in RamUsageInMB",
                             e.what());
        return false;
    }
}

// Reads the file under a size limit, parses it and judges expiry against the current time. When
// the file cannot be read or holds no certificate, certData_ is left as it was.
bool BasicChecks::GetCertificateDetails() {
    const std::string& certificatePath = config_.GetAgentCertDir();
    const util::RegularFileContent file = util::ReadRegularFile(certificatePath, MAX_CERTIFICATE_FILE_BYTES);
    if (!file.Ok()) {
        errors_.emplace_back(healthcommon::CERTIFICATE_UNREADABLE, healthcommon::MEDIUM,
                             "Failed to open the file " + certificatePath, "Certificate file is not opened");
        LogInfo("Unable to open the certificate file.", certificatePath);
        return false;
    }
    const CertificateDetails details = ParseCertificate(file.bytes, std::time(nullptr));
    switch (details.reading) {
        case CertificateReading::NO_CERTIFICATE:
            errors_.emplace_back(healthcommon::CERTIFICATE_UNREADABLE, healthcommon::MEDIUM,
                                 "Failed to read certificate", "Unable to read .crt file");
            LogInfo("Error reading certificate");
            return false;
        case CertificateReading::NO_EXPIRY:
        // Both cases share one outcome: the certificate was read, but its expiry date cannot be
        // judged.
        case CertificateReading::EXPIRY_NOT_COMPARABLE:
            errors_.emplace_back(healthcommon::DATA_RETRIEVAL_FAILED, healthcommon::MEDIUM,
                                 "Failed to get the expiry date from certificate", "Unable to get the expiry date");
            LogInfo("Error retrieving expiry date from certificate");
            // The issuer and the expiry text obtained are kept for the report, and the last
            // argument marks the certificate as expired, because its validity could not be
            // established.
            certData_ = std::make_unique<CertData>(details.issuer, true, details.expiry, true);
            return false;
        case CertificateReading::COMPLETE: break;
    }
    certData_ = std::make_unique<CertData>(details.issuer, true, details.expiry, details.expired);
    return true;
}

// Works in two stages: the verifier goes over the folder and fills codeSignResults_, then the
// results are searched for an invalid file. The error names the folder if the first stage fails
// and the file if the second does.
bool BasicChecks::VerifyAgentCodeSignature(const std::string& folder) {
    const auto verifier =
        std::make_unique<modules::macos::CodeSignatureVerifier>(modules::macos::VEXLOR_TEAM_IDENTIFIER, codeSigning_);
    if (!verifier->VerifyDirectory(folder, codeSignResults_)) {
        errors_.emplace_back(healthcommon::CODE_SIGNATURE_INVALID, healthcommon::HIGH,
                             "Vexlor application folder code signature validation failed", folder);
        return false;
    }
    for (const modules::macos::CodeSignatureResult& result : codeSignResults_) {
        if (!result.isValid) {
            errors_.emplace_back(healthcommon::CODE_SIGNATURE_INVALID, healthcommon::HIGH,
                                 "Failed to validate libraries in the Vexlor application folder.", result.filePath);
            // Stops at the first invalid file, so one run adds a single error however many files
            // fail; the full list remains in codeSignResults_.
            return false;
        }
    }
    return true;
}

}  // namespace localhealthcheck::corehealth
