/*
 * Checks the health tool's two reports, a compact JSON document and a concise text report echoed
 * to standard output, against exact member names, order, wording and file permissions. A Scenario
 * holds database rows and the agent's .conf text; ReportRun turns it into real files, opens a
 * working directory and runs the checks that read them. Tests may then change the run through its
 * accessors, for instance by adding patch errors. After that they either take the JSON as a string
 * through JsonText or have a ResultGenerator write files. Standard output, standard error and the
 * log are captured in the tests that compare them, and the capture has to exist before the
 * generator is called.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "connectivity/BackendConnectivityChecks.h"
#include "connectivity/CapiDetailsChecks.h"
#include "dbsqlstorage/ConfigDb.h"
#include "healthcommon/InitTool.h"
#include "healthcommon/TimeUtils.h"
#include "healthcommon/ToolConfig.h"
#include "macos/BasicChecks.h"
#include "macos/DetailReport.h"
#include "macos/ResultGenerator.h"
#include "macos/RunningProcessChecks.h"
#include "modules/ModuleChecks.h"
#include "modules/macos/patch/PatchHealthData.h"
#include "support/ConfigDbBuilder.h"
#include "support/FakeProcessTable.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/ProxyFreeEnvironment.h"
#include "support/ScratchDir.h"
#include "support/StreamCapture.h"
#include "support/StubCommands.h"
#include "util/PathName.h"
#include "vagent/common/SqlStorage.h"

namespace hc = localhealthcheck::healthcommon;
using localhealthcheck::connectivity::BackendConnectivityChecks;
using localhealthcheck::connectivity::CapiDetailsChecks;
using localhealthcheck::corehealth::BasicChecks;
using localhealthcheck::corehealth::GeneralChecksData;
using localhealthcheck::corehealth::RunningProcessChecks;
using localhealthcheck::dbsqlstorage::OpenConfigDb;
using localhealthcheck::macos::ReportSources;
using localhealthcheck::macos::ResultGenerator;
using localhealthcheck::modules::ModuleChecks;
using localhealthcheck::modules::macos::CodeSignatureResult;
using localhealthcheck::modules::macos::patch::PatchHealthData;
using testsupport::ManifestRow;
using testsupport::ReadAll;

namespace {

// Serves both as the clock handed to ModuleChecks and as the base of the manifest times, so
// next-scan times and module health come out the same on whatever day the tests run.
constexpr int64_t NOW = 1717200000;  // 2024-06-01T00:00:00Z
// As the agent id setting, this value makes the run count as not provisioned:
// ErrorMessagesFollowTheSourceOrder expects NOT_PROVISIONED and Provisioned false from it.
const char* const NIL_UUID = "00000000-0000-0000-0000-000000000000";
const char* const BACKEND_URL = "https://127.0.0.1:9/ahs";
const char* const RULE =
    "************************************************************************************************";

// Root members in the order the JSON has to show them. AgentCodeSignature is present only when
// there are signature results, so a test without them removes that name before it compares.
const std::vector<std::string> ROOT_MEMBERS = {"OverallHealth",
                                               "Timestamp",
                                               "SystemTime",
                                               "LocalTime",
                                               "ToolVersion",
                                               "AgentVersion",
                                               "JSONSchemaVersion",
                                               "FreeDiskSpaceInMB",
                                               "CustomerID",
                                               "AgentID",
                                               "ActivationID",
                                               "CloudProvider",
                                               "ConfigID",
                                               "Provisioned",
                                               "VexlorAgentPerformanceCounters",
                                               "VexlorServices",
                                               "Vexlor Processes",
                                               "Certificates",
                                               "AgentCommunicationDetails",
                                               "ProxyDetails",
                                               "AgentBackendConnectivity",
                                               "AgentCodeSignature",
                                               "Modules",
                                               "ErrorMessages"};

// Members of an enabled scan module, in order. A disabled one has just Name and Enabled, and the
// patch module has a set of its own, so this list fits neither of them.
const std::vector<std::string> ENABLED_SCAN_MODULE_MEMBERS = {
    "Name",           "Enabled",   "ManifestID",   "State",        "ScanInterval", "LastScanTime",
    "LastuploadTime", "DeltaGuid", "SnapshotHash", "NextScanTime", "StatusString", "ModuleHealthStatus"};

hc::ErrorContext Error(hc::HealthErrorCode code, hc::HealthSeverity severity, const std::string& description,
                       const std::string& diagnostic) {
    return hc::ErrorContext(code, severity, description, diagnostic);
}

// Input for one ReportRun. It must be complete before the run is constructed, because the
// constructor copies its content into files and later changes have no effect. A settings row ends
// up in the report through the checks: {209, 1, "3600"} appears as CAPIInterval and {209, 6, "2"}
// as CAPISequenceRetry. With the defaults there are no manifests.
struct Scenario {
    // Settings rows (group, item, value); provisioned, provider, config id, backend, CAPI by default.
    std::vector<std::tuple<int64_t, int64_t, std::string>> settings = {
        {1, 3, "agent-0001"}, {1, 8, "config-uuid-1"},
        {6, 1, "AWS"},        {2, 1, BACKEND_URL},
        {2, 2, "443"},        {2, 3, "1"},
        {4, 120, "0"},        {4, 123, "1"},
        {209, 1, "3600"},     {209, 3, "2024-05-31T23:00:00.000Z"},
        {209, 4, "0"},        {209, 5, "200"},
        {209, 6, "2"}};
    std::vector<ManifestRow> manifests;
    // The agent's .conf file; empty means it does not exist.
    std::string conf = "ActivationId=activation-1\nCustomerId=customer-1\nLogLevel=5\n";
};

// Builds a manifest whose times are counted back from NOW, in seconds. With scanAgo 60 the scan
// was at 23:59:00 on 31 May and the upload, placed 60 seconds after the scan, falls exactly on
// NOW. The interval is one hour for each row made here; a test that needs something else changes
// the returned row.
ManifestRow Manifest(int64_t type, int64_t state, int64_t scanAgo) {
    ManifestRow row;
    row.manifestType = type;
    row.currentState = state;
    row.scanIntervalSeconds = 3600;
    row.lastEventScan = hc::GetDateTimeInUtc(NOW - scanAgo);
    row.lastEventChangelistUpload = hc::GetDateTimeInUtc(NOW - scanAgo + 60);
    return row;
}

// Every object a run hands to the report generator, built from small fixtures in a
// temporary directory, with the working directory open as the run has it. The checks that
// read the agent's files have run; the backend probe has not (its results keep their
// initial values).
class ReportRun {
public:
    // Follows the order of a real run: files first, then the configuration that names them, then
    // the working directory, the database and the checks built on it. The check calls at the end
    // fill the records that the reports later read through getters; without them the reports would
    // show initial values.
    explicit ReportRun(const Scenario& scenario = Scenario()) : patch_("Patch Management") {
        const std::string base = directory_.MakeDir("localhealthcheck");
        const std::string install = directory_.MakeDir("VexlorCloudAgent.app");
        {
            // The inner scope ends the builder's life before OpenConfigDb opens the same file
            // further down, so the rows are in place when the checks start to read.
            testsupport::ConfigDbBuilder builder(base + "/Config.db");
            for (const auto& [group, item, value] : scenario.settings) {
                builder.AddSetting(group, item, value);
            }
            for (const ManifestRow& row : scenario.manifests) {
                builder.AddManifest(row);
            }
        }
        // With an empty conf no file is created at all, while config_ still names its path.
        // GetConfInfo then meets a missing file, which is how a test gets CONF_FILE_UNREADABLE.
        if (!scenario.conf.empty()) {
            directory_.WriteFile("vexlor-cloud-agent.conf", scenario.conf);
        }
        // The arguments are positional and nearly all are plain paths, so a swapped pair would
        // still compile. UseRemovedWorkingDirectory passes the same ten in the same order; keep
        // the two calls in step.
        config_.SetConfigData(directory_.Path(), install, base, base + "/Config.db",
                              base + "/VexlorHealthCheckResult_2024-06-01T00:00:00Z.json",
                              base + "/VexlorHealthCheckResult_2024-06-01T00:00:01Z.txt",
                              directory_.Sub("agent-Config.db"), directory_.Sub("vexlor-cloud-agent.conf"),
                              directory_.Sub("custom-ca.crt"), directory_.Sub("vagent.config"));
        OpenWorkingDirectory();
        storage_ = OpenConfigDb(base);
        basicChecks_ = std::make_unique<BasicChecks>(*storage_, config_);
        capiDetailsChecks_ = std::make_unique<CapiDetailsChecks>(*storage_);
        // The injected clock returns NOW, so whether a scan is overdue depends on the scenario's
        // rows and not on the real time.
        moduleChecks_ = std::make_unique<ModuleChecks>(*storage_, [] { return NOW; });
        const auto& registration = basicChecks_->GetAgentRegistrationData();
        backend_ = std::make_unique<BackendConnectivityChecks>(
            *storage_, config_, registration.GetAgentId(), registration.GetCustomerId(), registration.GetActivationId(),
            [] {}, std::vector<std::string>());
        basicChecks_->GetConfInfo();
        basicChecks_->CheckSchemaVersion();
        basicChecks_->CheckProvision();
        basicChecks_->CheckProviderInfo();
        basicChecks_->CheckConfigUuidInfo();
        basicChecks_->CheckService();
        // Gives the generator a process check to refer to even when a test lays out no
        // executables. ProcessInfo is not called on this one; WithExecutables puts another in its
        // place.
        processChecks_ = std::make_unique<RunningProcessChecks>(config_, processTable_, directory_.Sub("none"));
    }

    // Lays out agent executables under the install folder, runs the given ones, and
    // runs the process check.
    void WithExecutables(const std::vector<std::string>& names, const std::vector<std::string>& running) {
        // Names found in names but not in running are on disk without a process, and the report
        // shows them as Stopped. The process path is built from the same folder as the file, so a
        // running name is matched to its executable by full path.
        const std::string folder = config_.GetAgentInstallPath() + "/Contents/MacOS";
        for (const std::string& name : names) {
            // A 64-bit Mach-O header start, so that the file utility is asked about it.
            directory_.WriteFile("VexlorCloudAgent.app/Contents/MacOS/" + name,
                                 std::string("\xcf\xfa\xed\xfe", 4) + "executable");
        }
        // Starts from an empty table, so a second call does not add to the processes of the first.
        // Pids follow the table size: the first process gets 100, the next 101.
        processTable_.processes.clear();
        for (const std::string& name : running) {
            testsupport::FakeProcess process;
            process.pid = static_cast<platform::ProcessId>(100 + processTable_.processes.size());
            process.name = name;
            process.path = folder + "/" + name;
            processTable_.processes.push_back(process);
        }
        // The file utility as the target describes an executable.
        const testsupport::StubCommands stubs;
        stubs.Add("file", "echo 'Mach-O 64-bit executable x86_64'\n");
        processChecks_ = std::make_unique<RunningProcessChecks>(config_, processTable_, directory_.Sub("none"));
        // Has to run before this method returns, while the local stub of the file utility is still
        // in scope. The outcome stays in processChecks_, where the reports pick it up.
        processChecks_->ProcessInfo();
    }

    PatchHealthData& Patch() { return patch_; }
    hc::InitTool& Init() { return *initTool_; }
    BasicChecks& Basic() { return *basicChecks_; }
    const hc::ToolConfig& Config() const { return config_; }
    const RunningProcessChecks& Processes() const { return *processChecks_; }
    const ModuleChecks& Modules() const { return *moduleChecks_; }
    const BackendConnectivityChecks& Backend() const { return *backend_; }
    const testsupport::ScratchDir& Directory() const { return directory_; }

    // Builds a new generator from whatever the members point to at the time of the call. Call it
    // after WithExecutables, UseRemovedWorkingDirectory or WithoutWorkingDirectory, since these
    // replace objects the generator is given.
    ResultGenerator Generator() const {
        return ResultGenerator(config_, *initTool_, *basicChecks_, *processChecks_, *capiDetailsChecks_, *backend_,
                               *moduleChecks_, patch_);
    }

    // Moves the reports into a working directory of their own that is gone once opened, so
    // that no file can be created in it.
    void UseRemovedWorkingDirectory(const std::string& path) {
        // Changes just the working directory and the two report paths; the other values are read
        // back from config_. The reports get the short names r.json and r.txt, which the expected
        // messages repeat.
        config_.SetConfigData(config_.GetAgentLogDir(), config_.GetAgentInstallPath(), path,
                              config_.GetLocalHealthCheckDB(), path + "/r.json", path + "/r.txt",
                              config_.GetAgentConfigDB(), config_.GetAgentRegisterConfFile(), config_.GetAgentCertDir(),
                              config_.GetAgentConfigFile());
        OpenWorkingDirectory();
        // rmdir succeeds on an existing, empty directory, so this also proves that opening made
        // the directory and left nothing in it. On POSIX systems the open descriptor stays valid
        // after the removal, but creating a file through it fails with "No such file or
        // directory".
        ASSERT_EQ(::rmdir(path.c_str()), 0) << path;
    }

    // The set-up as it stands before the working directory is opened.
    void WithoutWorkingDirectory() {
        // Replaces the InitTool whose directory was opened by the constructor with one that has
        // opened none. The directory itself is still on disk and config_ still names the report
        // files in it, so a missing report cannot be put down to a missing folder.
        initTool_ = std::make_unique<hc::InitTool>(config_, directory_.Sub("missing-log.conf"));
    }

    // Collects the same objects Generator passes on, for tests that call the report builder
    // directly. It dereferences the current pointers, so it too belongs after the calls that
    // replace them.
    ReportSources Sources() const {
        return {*initTool_,
                *basicChecks_,
                *processChecks_,
                *capiDetailsChecks_,
                *backend_,
                *moduleChecks_,
                patch_,
                config_.GetLocalHealthResultFileJSON(),
                config_.GetLocalHealthResultFileTxt(),
                false};
    }

    // Builds the JSON in memory, with no file and no console output. The verdict is taken as given
    // and not worked out from the errors, so a run full of errors still says "Health GOOD" unless
    // the caller passes something else.
    std::string JsonText(hc::HealthStatus verdict = hc::HEALTH_GOOD) const {
        return localhealthcheck::macos::BuildDetailReport(Sources(), verdict);
    }

private:
    // Members are destroyed in reverse order of declaration, and this order relies on it: the
    // checks go before storage_, config_ and processTable_, which they were built from, and the
    // scratch directory goes after the objects that use files in it. Put a new member below
    // whatever it refers to.
    testsupport::ProxyFreeEnvironment proxyFree_;
    testsupport::ScratchDir directory_;
    hc::ToolConfig config_;
    std::unique_ptr<hc::InitTool> initTool_;
    std::unique_ptr<vagent::common::SqlStorage> storage_;
    std::unique_ptr<BasicChecks> basicChecks_;
    std::unique_ptr<CapiDetailsChecks> capiDetailsChecks_;
    std::unique_ptr<ModuleChecks> moduleChecks_;
    std::unique_ptr<BackendConnectivityChecks> backend_;
    testsupport::FakeProcessTable processTable_;
    std::unique_ptr<RunningProcessChecks> processChecks_;
    PatchHealthData patch_;

    // A separate void method because a fatal gtest assertion returns from the function it stands
    // in and so cannot be used in a constructor. When it fails, just this method ends: the run
    // files are not named, the test is marked as failed and the caller carries on.
    void OpenWorkingDirectory() {
        initTool_ = std::make_unique<hc::InitTool>(config_, directory_.Sub("missing-log.conf"));
        ASSERT_EQ(initTool_->OpenWorkingDirectory(), hc::WorkingDirectory::Outcome::READY)
            << config_.GetLocalHealthCheckBaseDir();
        initTool_->NameRunFiles();
    }
};

// Returns the names in the order they stand in the document, since RapidJSON keeps members in
// parse order. Comparing the resulting vector therefore checks order, missing members and
// duplicates in one step.
std::vector<std::string> MemberNames(const rapidjson::Value& object) {
    std::vector<std::string> names;
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
        names.emplace_back(member->name.GetString(), member->name.GetStringLength());
    }
    return names;
}

// The text may be a temporary, as in Parse(run.JsonText()), because this form of RapidJSON's Parse
// copies strings into the document. The check is non-fatal since a function that returns a value
// cannot use ASSERT; after a parse error the returned document is null and member lookups on it
// are invalid.
rapidjson::Document Parse(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// Finds the module by name because the tests do not rely on the order of the scan modules. The
// result refers into the parsed document and is valid only as long as that lives. A missing name
// throws, which gtest reports as a failure of the running test.
const rapidjson::Value& ModuleNamed(const rapidjson::Value& modules, const std::string& name) {
    for (const auto& module : modules.GetArray()) {
        if (name == module["Name"].GetString()) {
            return module;
        }
    }
    throw std::runtime_error("no module " + name);
}

// True when a blank, tab or line break stands outside a JSON string.
bool HasBlankBetweenTokens(const std::string& json) {
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            // Skips the escaped character, so an escaped quote does not end the string. In "a\" b"
            // the backslash at index 2 moves past the quote and the blank still counts as inside;
            // without the skip the string would seem to end there and the blank would be reported.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            return true;
        }
    }
    return false;
}

mode_t PermissionsOf(const std::string& path) {
    // Zero-initialised so that a failed stat gives 0, which cannot pass for the expected 0600. The
    // mask drops the file type and keeps the permission bits together with set-user-id,
    // set-group-id and sticky.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

}  // namespace

TEST(ResultGeneratorJson, RootAndNestedMembersStandInOrder) {
    ReportRun run;
    // Two executables and one process, so that the report has both a Stopped and a Running entry
    // to show.
    run.WithExecutables({"vexlor-cloud-agent", "vexlor-helper"}, {"vexlor-helper"});
    const std::string text = run.JsonText(hc::HEALTH_POOR);
    const rapidjson::Document report = Parse(text);

    // No agent code-signature results: the member is left out, 23 remain.
    std::vector<std::string> expectedRoot = ROOT_MEMBERS;
    expectedRoot.erase(std::find(expectedRoot.begin(), expectedRoot.end(), "AgentCodeSignature"));
    EXPECT_EQ(MemberNames(report), expectedRoot);
    // EXPECT_STREQ compares the characters. EXPECT_EQ on two C strings would compare their
    // addresses; it is used below only where one side is a std::string.
    EXPECT_STREQ(report["OverallHealth"].GetString(), "Health POOR");

    // For each nested object the expected names stand in order. Present Status is an array, so the
    // names inside its entries are checked separately at the end of the test.
    const struct {
        const char* member;
        std::vector<std::string> names;
    } nested[] = {
        {"VexlorAgentPerformanceCounters", {"CPUUsageInMilliseconds", "RAMUsageInMB"}},
        {"VexlorServices", {"Name", "State", "Version", "LogLevel"}},
        {"Vexlor Processes", {"Present Status"}},
        {"Certificates", {"Issuer", "Installed", "ExpiryDate", "Expired"}},
        {"AgentCommunicationDetails",
         {"LastCAPI", "LastCAPIErrorCode", "LastCAPIHttpCode", "CAPIInterval", "CAPISequenceRetry"}},
        {"ProxyDetails", {"ProxyUrls", "DirectAttemptEnabled", "ProxyOrder"}},
    };
    for (const auto& object : nested) {
        EXPECT_EQ(MemberNames(report[object.member]), object.names) << object.member;
    }
    EXPECT_EQ(MemberNames(report["VexlorAgentPerformanceCounters"]["RAMUsageInMB"]),
              (std::vector<std::string>{"Virtual Memory Size", "Resident Set Size"}));
    // Fatal, because the next check reads element 0 and RapidJSON does not allow an index outside
    // the array.
    ASSERT_EQ(report["AgentBackendConnectivity"].Size(), 1u);
    EXPECT_EQ(MemberNames(report["AgentBackendConnectivity"][0]),
              (std::vector<std::string>{"Url", "Serverport", "Secureprotocol", "Proxyused", "Connectionsucceeded",
                                        "Httperrorcode", "Vexlorerrorcode", "ResponseString"}));

    // Values come from the checks' getters.
    EXPECT_STREQ(report["CustomerID"].GetString(), "customer-1");
    EXPECT_STREQ(report["AgentID"].GetString(), "agent-0001");
    EXPECT_STREQ(report["ActivationID"].GetString(), "activation-1");
    EXPECT_STREQ(report["CloudProvider"].GetString(), "AWS");
    EXPECT_STREQ(report["ConfigID"].GetString(), "config-uuid-1");
    EXPECT_TRUE(report["Provisioned"].GetBool());
    EXPECT_STREQ(report["VexlorServices"]["LogLevel"].GetString(), "5");
    EXPECT_STREQ(report["VexlorServices"]["Version"].GetString(), report["AgentVersion"].GetString());
    const auto& capi = report["AgentCommunicationDetails"];
    EXPECT_STREQ(capi["LastCAPI"].GetString(), "2024-05-31T23:00:00.000Z");
    EXPECT_STREQ(capi["LastCAPIHttpCode"].GetString(), "200");
    EXPECT_STREQ(capi["CAPIInterval"].GetString(), "3600");
    EXPECT_STREQ(capi["CAPISequenceRetry"].GetString(), "2");
    EXPECT_STREQ(report["AgentBackendConnectivity"][0]["Url"].GetString(), run.Backend().GetWebServiceURL().c_str());
    // The text of a result whose probe has not run: ReportRun builds BackendConnectivityChecks but
    // does not start the connection attempt, so no network is needed here.
    EXPECT_STREQ(report["AgentBackendConnectivity"][0]["ResponseString"].GetString(), "connection failed");

    const auto& processes = report["Vexlor Processes"]["Present Status"];
    ASSERT_EQ(processes.Size(), 2u);
    const std::string folder = run.Config().GetAgentInstallPath() + "/Contents/MacOS/";
    EXPECT_EQ(processes[0]["Name"].GetString(), folder + "vexlor-cloud-agent");
    EXPECT_STREQ(processes[0]["State"].GetString(), "Stopped");
    EXPECT_EQ(processes[1]["Name"].GetString(), folder + "vexlor-helper");
    EXPECT_STREQ(processes[1]["State"].GetString(), "Running");
    EXPECT_EQ(MemberNames(processes[0]), (std::vector<std::string>{"Name", "State"}));
}

TEST(ResultGeneratorJson, AgentCodeSignatureListsEveryResult) {
    ReportRun run;
    const testsupport::ScratchDir folder;
    // Plain text files under the names of a library and a bundle carry no signature, so
    // verification gives a negative result for both. They lie in a scratch folder apart from the
    // run's own, and only that folder is handed to the check.
    folder.WriteFile("Contents/Frameworks/a.dylib", "not signed");
    folder.WriteFile("Contents/Frameworks/b.bundle", "not signed either");
    run.Basic().VerifyAgentCodeSignature(folder.Path());
    const auto& results = run.Basic().GetCodeSignResultsData();
    ASSERT_EQ(results.size(), 2u);

    const rapidjson::Document report = Parse(run.JsonText());
    // Now that there are results, AgentCodeSignature appears in its place between
    // AgentBackendConnectivity and Modules, and the full list of 24 names applies.
    EXPECT_EQ(MemberNames(report), ROOT_MEMBERS);
    const auto& signatures = report["AgentCodeSignature"];
    ASSERT_EQ(signatures.Size(), 2u);
    for (rapidjson::SizeType i = 0; i < signatures.Size(); ++i) {
        EXPECT_EQ(MemberNames(signatures[i]), (std::vector<std::string>{"Path", "Valid", "Error"}));
        // The array is compared index by index with the vector from the getter, so the report has
        // to keep the order of the results as well as their text.
        EXPECT_EQ(signatures[i]["Path"].GetString(), results[i].filePath);
        EXPECT_STREQ(signatures[i]["Valid"].GetString(), "NO");
        EXPECT_EQ(signatures[i]["Error"].GetString(), results[i].errorMessage);
    }
}

TEST(ResultGeneratorJson, ModulesHoldScanModulesThenThePatchModule) {
    Scenario scenario;
    ManifestRow vm = Manifest(1, 0, 60);
    // As a signed 64-bit number -1 has every bit set; read as unsigned, the same bits are
    // 18446744073709551615. The test expects that number in SnapshotHash, so a report that wrote
    // the signed value would fail.
    vm.snapshotHash = -1;  // stored bits of the largest unsigned hash
    scenario.manifests = {vm, Manifest(5, 11, 60), Manifest(4, 0, 60)};
    ReportRun run(scenario);
    const rapidjson::Document report = Parse(run.JsonText());
    const auto& modules = report["Modules"];

    // The scan modules come from the map, disabled ones included, and the patch module adds one
    // more at the end. That makes Size() at least 1, so taking the last index below cannot wrap
    // around.
    ASSERT_EQ(modules.Size(), run.Modules().GetModuleHealthDataMap().size() + 1);
    EXPECT_STREQ(modules[modules.Size() - 1]["Name"].GetString(), "Patch Management");
    for (const auto& entry : run.Modules().GetModuleHealthDataMap()) {
        const auto& module = ModuleNamed(modules, entry.first);
        if (entry.second.IsEnabled()) {
            EXPECT_EQ(MemberNames(module), ENABLED_SCAN_MODULE_MEMBERS) << entry.first;
        } else {
            EXPECT_EQ(MemberNames(module), (std::vector<std::string>{"Name", "Enabled"})) << entry.first;
        }
    }
    const auto& vmModule = ModuleNamed(modules, "VM");
    // A parsed -1 would not count as unsigned in RapidJSON, so this tells the two readings of the
    // stored bits apart before GetUint64 is used.
    EXPECT_TRUE(vmModule["SnapshotHash"].IsUint64());
    EXPECT_EQ(vmModule["SnapshotHash"].GetUint64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(vmModule["ScanInterval"].GetInt64(), 3600);
    EXPECT_EQ(vmModule["State"].GetUint64(), 0u);
    EXPECT_STREQ(vmModule["StatusString"].GetString(), "Ready for scan");
    EXPECT_STREQ(vmModule["ModuleHealthStatus"].GetString(), "VM Health GOOD");
    // The last scan at 23:59:00 plus the interval of 3600 seconds is 00:59:00, and a further 900
    // seconds give 01:14:00 on 1 June.
    EXPECT_STREQ(vmModule["NextScanTime"].GetString(), hc::GetDateTimeInUtc(NOW - 60 + 3600 + 900).c_str());
    EXPECT_STREQ(ModuleNamed(modules, "SCA")["ModuleHealthStatus"].GetString(), "SCA Health BAD");
    EXPECT_FALSE(ModuleNamed(modules, "FIM")["Enabled"].GetBool());
}

TEST(ResultGeneratorJson, PatchModuleMembersFollowItsState) {
    const hc::ErrorContext notEnabled = Error(hc::PATCH_MODULE_NOT_ENABLED, hc::MEDIUM,
                                              "Patch module is not enabled: configuration is missing or disabled.",
                                              "Configuration missing or disabled");
    // The cases vary the enabled flag, errors and signatures. Enabled decides whether
    // ModuleHealthStatus and CodeSigningResults may appear, while errors are listed even for a
    // disabled module. The colon at the end of "PatchManagementError:" is part of the member name.
    const struct {
        const char* name;
        bool enabled;
        hc::HealthStatus status;
        std::vector<hc::ErrorContext> errors;
        std::vector<CodeSignatureResult> signatures;
        std::vector<std::string> members;
    } cases[] = {
        {"not run", false, hc::HEALTH_GOOD, {}, {}, {"Name", "Enabled"}},
        {"disabled with its error",
         false,
         hc::HEALTH_BAD,
         {notEnabled},
         {},
         {"Name", "Enabled", "PatchManagementError:"}},
        {"enabled without signatures", true, hc::HEALTH_GOOD, {}, {}, {"Name", "Enabled", "ModuleHealthStatus"}},
        {"enabled with signatures and errors",
         true,
         hc::HEALTH_BAD,
         {Error(hc::CODE_SIGNATURE_INVALID, hc::MEDIUM, "m", "d")},
         {{"/p/a.dylib", true, ""}, {"/p/b.dylib", false, "unsigned"}},
         {"Name", "Enabled", "ModuleHealthStatus", "CodeSigningResults", "PatchManagementError:"}},
        {"disabled keeps signatures out", false, hc::HEALTH_BAD, {}, {{"/p/a.dylib", true, ""}}, {"Name", "Enabled"}},
    };
    for (const auto& c : cases) {
        // A new run for each case, because errors and signatures are appended to the patch data
        // and would otherwise carry over into the next one.
        ReportRun run;
        run.Patch().SetEnabled(c.enabled);
        run.Patch().SetHealthStatus(c.status);
        for (const auto& error : c.errors) {
            run.Patch().AddError(error);
        }
        for (const auto& signature : c.signatures) {
            run.Patch().AddCodeSignatureResult(signature);
        }
        const rapidjson::Document report = Parse(run.JsonText());
        const auto& modules = report["Modules"];
        const auto& patch = modules[modules.Size() - 1];
        EXPECT_EQ(MemberNames(patch), c.members) << c.name;
        if (c.enabled) {
            EXPECT_EQ(patch["ModuleHealthStatus"].GetString(), hc::GetHealthStatusString(c.status)) << c.name;
        }
        // Looks first, since RapidJSON's operator[] needs the member to exist. The member list
        // compared above already settles whether it should be there, so a wrongly missing member
        // does not go unnoticed.
        if (patch.HasMember("CodeSigningResults")) {
            const auto& results = patch["CodeSigningResults"];
            ASSERT_EQ(results.Size(), 2u) << c.name;
            EXPECT_EQ(MemberNames(results[0]), (std::vector<std::string>{"Path", "Valid", "Error"}));
            EXPECT_STREQ(results[0]["Valid"].GetString(), "YES");
            EXPECT_STREQ(results[1]["Valid"].GetString(), "NO");
            EXPECT_STREQ(results[1]["Error"].GetString(), "unsigned");
        }
        if (patch.HasMember("PatchManagementError:")) {
            const auto& errors = patch["PatchManagementError:"];
            ASSERT_EQ(errors.Size(), 1u);
            EXPECT_EQ(MemberNames(errors[0]), (std::vector<std::string>{"ErrorCode", "Severity", "Msg", "Details"}));
            EXPECT_EQ(errors[0]["ErrorCode"].GetInt(), static_cast<int>(c.errors[0].GetErrorCode()));
        }
        // Patch errors are never repeated among the general error messages.
        for (const auto& error : report["ErrorMessages"].GetArray()) {
            EXPECT_LT(error["ErrorCode"].GetInt(), 22) << c.name;
        }
    }
}

TEST(ResultGeneratorJson, ErrorMessagesFollowTheSourceOrder) {
    Scenario scenario;
    scenario.conf.clear();                   // BasicChecks: code 13
    // A single row remains, so the backend, provider and CAPI settings are gone along with the
    // config id, and the checks that look for them have something to report.
    scenario.settings = {{1, 3, NIL_UUID}};  // code 7, CAPI group missing: code 16; no manifests: code 16
    ReportRun run(scenario);
    // Called after the constructor has run the other checks, yet its record is expected first: the
    // messages are ordered by source, not by the time they arose. The error arises because the log
    // configuration path names a file that does not exist.
    run.Init().InitLogger();  // InitTool: code 9
    const rapidjson::Document report = Parse(run.JsonText());

    std::vector<int> codes;
    for (const auto& error : report["ErrorMessages"].GetArray()) {
        EXPECT_EQ(MemberNames(error),
                  (std::vector<std::string>{"ErrorCode", "Severity", "ErrorDescription", "DiagnosticChecks"}));
        codes.push_back(error["ErrorCode"].GetInt());
    }
    // Lists that can vary with the machine are taken from the getters, so the test fixes their
    // order and not their length. The two DB_READ_FAILED entries are written out, one before and
    // one after the backend errors, which pins the places of the CAPI details and the modules.
    std::vector<int> expected;
    for (const auto* list : {&run.Init().GetErrorMsgs(), &run.Basic().GetErrorMsg(), &run.Processes().GetErrorMsgs()}) {
        for (const auto& error : *list) {
            expected.push_back(error.GetErrorCode());
        }
    }
    expected.push_back(hc::DB_READ_FAILED);  // CAPI details
    for (const auto& error : run.Backend().GetErrorMsgs()) {
        expected.push_back(error.GetErrorCode());
    }
    expected.push_back(hc::DB_READ_FAILED);  // manifests
    EXPECT_EQ(codes, expected);
    // The five sure records are 9, 13, 7 and twice 16. The check is fatal because the lines below
    // read the first three by index.
    ASSERT_GE(codes.size(), 5u);
    EXPECT_EQ(codes[0], hc::LOG_CONFIG_MISSING);
    EXPECT_EQ(codes[1], hc::CONF_FILE_UNREADABLE);
    EXPECT_EQ(codes[2], hc::NOT_PROVISIONED);
    const auto& first = report["ErrorMessages"][0];
    EXPECT_STREQ(first["Severity"].GetString(), "FATAL");
    EXPECT_STREQ(first["DiagnosticChecks"].GetString(), "ToolInitialSetup");
    EXPECT_STREQ(report["ActivationID"].GetString(), "NA");
    EXPECT_FALSE(report["Provisioned"].GetBool());
}

TEST(ResultGeneratorJson, WritesCompactTextWithTheWritersNumbersAndEscapes) {
    Scenario scenario;
    // The property reader turns \\ into one backslash and \n into a line feed.
    scenario.conf = "ActivationId=say \"hi\" C:\\\\agent\\nnext\nCustomerId=a/b \xC3\xA9\nLogLevel=5\\tx\n";
    ReportRun run(scenario);
    // The lengths are given because the second text holds a zero byte, at which a plain C string
    // would stop after "nul". The word "end" is a literal of its own: in "\x1fend" the letter e
    // would be read as a further hex digit of the escape.
    run.Patch().AddError(Error(hc::PATCH_CATALOG_OUTDATED, hc::MEDIUM, std::string("bell\x01unit\x1f", 10) + "end",
                               std::string("nul\0byte", 8)));
    const std::string text = run.JsonText();

    const char* const pieces[] = {
        R"("ActivationID":"say \"hi\" C:\\agent\nnext")",
        "\"CustomerID\":\"a/b \xC3\xA9\"",
        R"("LogLevel":"5\tx")",
        R"("Msg":"bell\u0001unit\u001Fend")",
        R"("Details":"nul\u0000byte")",
        R"("ToolVersion":1.0,)",
        R"("JSONSchemaVersion":1.0,)",
        R"("FreeDiskSpaceInMB":0,)",
        R"({"CPUUsageInMilliseconds":0.0,"RAMUsageInMB":{"Virtual Memory Size":0,"Resident Set Size":0}})",
        R"("Httperrorcode":0,"Vexlorerrorcode":0,)",
        R"("Provisioned":true,)",
    };
    for (const char* piece : pieces) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n in " << text;
    }
    // The activation id holds a line feed, so this also shows that it reached the text only in
    // escaped form.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_FALSE(HasBlankBetweenTokens(text));
    // rfind with position 0 looks at the start alone, so a result of 0 means that the text begins
    // with this prefix.
    EXPECT_EQ(text.rfind("{\"OverallHealth\":\"Health GOOD\",\"Timestamp\":", 0), 0u);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(Parse(text)["ActivationID"].GetString(), std::string("say \"hi\" C:\\agent\nnext"));
}

// RapidJSON's writer by default refuses NaN and infinity and returns false, which would leave the
// document cut off at that number. The value has to become null instead, and finding ErrorMessages
// as the last member shows that the rest was still written.
TEST(ResultGeneratorJson, NonFiniteCpuUsageStillGivesAValidDocument) {
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        ReportRun run;
        // The record is not const; the test reaches it through the checks' getter.
        const_cast<GeneralChecksData&>(run.Basic().GetGeneralChecksData()).SetCpuUsage(value);
        const std::string text = run.JsonText();
        EXPECT_NE(text.find(R"({"CPUUsageInMilliseconds":null,)"), std::string::npos) << text;
        EXPECT_EQ(MemberNames(Parse(text)).back(), "ErrorMessages");
    }
}

TEST(ResultGeneratorJson, AddErrorMsgsAppendsOneObjectPerRecord) {
    ReportRun run;
    // Owns the allocator from which the array's content is taken, so it is declared first and
    // outlives the array.
    rapidjson::Document document;
    rapidjson::Value array(rapidjson::kArrayType);
    run.Generator().AddErrorMsgsJSON(array, document.GetAllocator(), {});
    EXPECT_EQ(array.Size(), 0u);
    // The second record has the severity number 9 and is expected as "LOW", so a value without a
    // name of its own still gives a valid string. Comparing the serialised text checks member
    // order too.
    run.Generator().AddErrorMsgsJSON(
        array, document.GetAllocator(),
        {Error(hc::BACKEND_CONNECTION_FAILED, hc::MEDIUM, "CURLCode : 7", "CurlMsg : Couldn't connect to server"),
         Error(hc::NOT_PROVISIONED, static_cast<hc::HealthSeverity>(9), "d", "c")});
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    array.Accept(writer);
    EXPECT_STREQ(buffer.GetString(),
                 R"([{"ErrorCode":19,"Severity":"MEDIUM","ErrorDescription":"CURLCode : 7",)"
                 R"("DiagnosticChecks":"CurlMsg : Couldn't connect to server"},)"
                 R"({"ErrorCode":7,"Severity":"LOW","ErrorDescription":"d","DiagnosticChecks":"c"}])");
}

TEST(ResultGeneratorText, AddErrorMsgsRepeatsTheHeadingPerRecord) {
    ReportRun run;
    const std::string path = run.Directory().Sub("errors.txt");
    {
        // The stream is closed at the end of this block, which flushes it before the file is read
        // back. An empty list adds nothing, not even a heading.
        std::ofstream stream(path);
        run.Generator().AddErrorMsgsTXT(stream, {});
        run.Generator().AddErrorMsgsTXT(
            stream,
            {Error(hc::CONF_FILE_UNREADABLE, hc::HIGH, "Unable to open .conf file", "Could not retrive conf details"),
             Error(hc::AGENT_COMMAND_FAILED, hc::MEDIUM, "say \"hi\"\\", "line1\nline2")});
    }
    // A line feed inside a value is written as a backslash and n, but quotes and a backslash stay
    // as they are. No line end follows the last record; the next part of a report starts with its
    // own.
    EXPECT_EQ(ReadAll(path),
              "\nErrorMessages :\n"
              "\n\tErrorCode : 13\n\tSeverity : HIGH\n\tErrorDescription : Unable to open .conf file"
              "\n\tDiagnosticChecks : Could not retrive conf details"
              "\nErrorMessages :\n"
              "\n\tErrorCode : 2\n\tSeverity : MEDIUM\n\tErrorDescription : say \"hi\"\\"
              "\n\tDiagnosticChecks : line1\\nline2");  // one line per value, escapes visible
}

namespace {

// The text report split into what lies before the scan-module blocks, the blocks
// themselves (in no particular order), and the rest.
struct TextParts {
    // Runs up to and including the Modules heading, so it can be compared as one exact string.
    std::string head;
    // A multiset because the order of the blocks is left open while a block written twice must
    // still be noticed.
    std::multiset<std::string> moduleBlocks;
    // Begins with the marker passed to SplitText, not after it.
    std::string tail;
};

// Cuts at the Modules heading and at firstAfterModules, which has to be text that follows the last
// scan module. Between them a new block starts at each "Name" line. If either marker is missing,
// the failure is recorded and empty parts come back, so the caller's comparisons fail as well. A
// report with the patch module disabled lacks the patch marker used below.
TextParts SplitText(const std::string& text, const std::string& firstAfterModules) {
    TextParts parts;
    const std::string modulesHeading = "\nModules :\n\n";
    const std::size_t start = text.find(modulesHeading);
    const std::size_t end = text.find(firstAfterModules, start);
    if (start == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << text;
        return parts;
    }
    parts.head = text.substr(0, start + modulesHeading.size());
    parts.tail = text.substr(end);
    const std::string blocks = text.substr(start + modulesHeading.size(), end - start - modulesHeading.size());
    const std::string blockStart = "\n    Name : ";
    for (std::size_t at = blocks.find(blockStart); at != std::string::npos;) {
        // Searches from at + 1 because a search from at would find the current block again. For
        // the last block next is npos, and substr then takes the rest.
        const std::size_t next = blocks.find(blockStart, at + 1);
        parts.moduleBlocks.insert(blocks.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return parts;
}

}  // namespace

TEST(ResultGeneratorText, WritesTheConciseReportAndEchoesIt) {
    Scenario scenario;
    scenario.manifests = {Manifest(1, 0, 60), Manifest(5, 11, 60), Manifest(0, 0, 60)};
    ReportRun run(scenario);
    run.Init().InitLogger();
    run.Patch().SetEnabled(true);
    run.Patch().SetHealthStatus(hc::HEALTH_BAD);
    run.Patch().AddError(Error(hc::PATCH_CATALOG_OUTDATED, hc::MEDIUM,
                               "Patch catalog is not up to date: the catalog has not been modified.",
                               "Patch catalog signature verification failed"));
    testsupport::StreamCapture console(std::cout);
    const ResultGenerator generator = run.Generator();
    // JSON goes first because the concise report gives the location of the detail report only when
    // this run has written it, and the ending checked below contains that line.
    generator.GenerateResultJSON(hc::HEALTH_BAD);
    generator.GenerateResultTXT(hc::HEALTH_BAD);
    const std::string text = ReadAll(run.Config().GetLocalHealthResultFileTxt());
    // What the user sees on the console has to match the file byte for byte.
    EXPECT_EQ(console.Text(), text);

    // Read from the check's record instead of being spelled out, since the service state depends
    // on the machine running the tests.
    const std::string state = run.Basic().GetAgentActiveData().IsRunning();
    const std::string lastScan = hc::GetDateTimeInUtc(NOW - 60);
    const std::string nextScan = hc::GetDateTimeInUtc(NOW - 60 + 3600 + 900);
    const TextParts parts = SplitText(text, "\n    Name : Patch Management\n");
    EXPECT_EQ(parts.head, std::string(RULE) + "\nVexlor Agent Local Health Check Tool Report : \n" + RULE +
                              "\n\nOverall Health :Health BAD\n"
                              "\nServices :\n\n    Name : vexlor-cloud-agent\n    State : " +
                              state +
                              "\n"
                              "\nCertificates :\n\n    Name : NA\n    Installed : No\n"
                              "\nAgent Communication Details :\n\n    Last CAPI : 2024-05-31T23:00:00.000Z"
                              "\n    CAPI Interval : 3600\n"
                              "\nBackend Connectivity :\n\n    Direct Connection :\n\t\tURL : " +
                              run.Backend().GetWebServiceURL() +
                              "\n\t\tConnection Succeeded : No\n"
                              "\nModules :\n\n");
    // The whole set is compared, so a further block, say for FIM, would fail. A disabled module
    // has no State, scan times or health line. Module Health here is the bare status, whereas the
    // JSON puts the module name in front of it.
    EXPECT_EQ(parts.moduleBlocks,
              (std::multiset<std::string>{
                  "\n    Name : VM\n    Module Type : Scan based\n    State : 0\n    Enabled : True\n"
                  "    Last Scan Time : " +
                      lastScan +
                      "\n    Scan Interval : 3600\n"
                      "    Next Scan Time : " +
                      nextScan + "\n    Module Health : Health GOOD\n",
                  "\n    Name : SCA\n    Module Type : Scan based\n    State : 11\n    Enabled : True\n"
                  "    Last Scan Time : " +
                      lastScan +
                      "\n    Scan Interval : 3600\n"
                      "    Next Scan Time : " +
                      nextScan + "\n    Module Health : Health BAD\n",
                  "\n    Name : PC\n    Module Type : Scan based\n    Enabled : False\n"}));

    const std::string patchBlock = "\n    Name : Patch Management\n    Enabled : True\n    Module Health: Health BAD\n";
    const std::string initError =
        "\nErrorMessages :\n\n\tErrorCode : 9\n\tSeverity : FATAL\n\tErrorDescription : Error: Log config file : " +
        run.Directory().Sub("missing-log.conf") + " doesn't exit\n\tDiagnosticChecks : ToolInitialSetup";
    const std::string patchError =
        "\nErrorMessages :\n\n\tErrorCode : 23\n\tSeverity : MEDIUM\n\tErrorDescription : Patch catalog is not up "
        "to date: the catalog has not been modified.\n\tDiagnosticChecks : Patch catalog signature verification "
        "failed";
    const std::string locations = "\n\nDetailed Report Location : " + run.Config().GetLocalHealthResultFileJSON() +
                                  "\n\nConcise Text Report Location : " + run.Config().GetLocalHealthResultFileTxt() +
                                  "\n\n";
    // Only the two ends of the tail are fixed: the patch block with the InitTool error right after
    // it, and the patch error followed by the locations. Between them lie errors that may differ
    // from machine to machine.
    ASSERT_EQ(parts.tail.rfind(patchBlock + initError, 0), 0u) << parts.tail;
    const std::string ending = patchError + locations;
    // Fatal, because with a shorter tail the subtraction below would wrap around and substr would
    // throw.
    ASSERT_GE(parts.tail.size(), ending.size());
    EXPECT_EQ(parts.tail.substr(parts.tail.size() - ending.size()), ending);

    // One heading is expected for each record, whatever its source, so the sum of the lists must
    // equal the number of headings. CAPI details are not in the sum, as this scenario has the rows
    // of their group.
    std::size_t records = run.Init().GetErrorMsgs().size() + run.Basic().GetErrorMsg().size() +
                          run.Processes().GetErrorMsgs().size() + run.Backend().GetErrorMsgs().size() +
                          run.Modules().GetErrorMsgs().size() + run.Patch().GetErrors().size();
    std::size_t headings = 0;
    for (std::size_t at = text.find("\nErrorMessages :\n"); at != std::string::npos;
         at = text.find("\nErrorMessages :\n", at + 1)) {
        ++headings;
    }
    EXPECT_EQ(headings, records);
    EXPECT_EQ(text.find("DISCOVERY"), std::string::npos);
}

// The patch data is left as constructed, which counts as disabled. Unlike the JSON, which lists a
// disabled patch module with Enabled false, the text does not mention it, though a disabled scan
// module still has its short block.
TEST(ResultGeneratorText, DisabledPatchModuleWritesNoBlock) {
    ReportRun run;
    testsupport::StreamCapture console(std::cout);
    run.Generator().GenerateResultTXT(hc::HEALTH_GOOD);
    const std::string text = ReadAll(run.Config().GetLocalHealthResultFileTxt());
    EXPECT_EQ(text.find("Patch Management"), std::string::npos);
    EXPECT_NE(text.find("\n    Name : SCA\n    Module Type : Scan based\n    Enabled : False\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    EXPECT_EQ(console.Text(), text);
}

TEST(ResultGenerator, UnwritableDirectoryLeavesOnlyLogLines) {
    ReportRun run;
    const std::string missing = run.Directory().Sub("no-such-dir");
    run.UseRemovedWorkingDirectory(missing);
    // Created after the set-up so that the log holds nothing but the lines of GenerateResults,
    // which are compared in full below.
    testsupport::LogCapture log;
    testsupport::StreamCapture console(std::cout);
    testsupport::StreamCapture errors(std::cerr);
    run.Generator().GenerateResults(hc::HEALTH_GOOD);

    // A concise report that could not be written is not echoed either; the user gets the errors
    // and the next step instead.
    EXPECT_EQ(console.Text(), "");
    const std::string nextStep = "Next step: " + missing +
                                 " takes no new file: check that its file system is writable (`mount`) and the "
                                 "directory's flags (`ls -leO " +
                                 missing + "`), then run again\n";
    EXPECT_EQ(errors.Text(), "Error: The detail report " + missing +
                                 "/r.json could not be written: No such file or directory\n" + nextStep +
                                 "Error: The concise report " + missing +
                                 "/r.txt could not be written: No such file or directory\n" + nextStep);
    // The "Completed" lines appear after a failed write too, so they mark the end of a step and
    // not its success.
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "Dumping all the gathered data into JSON file to create a detail report",
                  "Failed to open file " + missing + "/r.json in write mode.  error :No such file or directory",
                  "Completed with the detail JSON report",
                  "Dumping all the gathered data into text file to create a concise report",
                  "Error: Unable to create the file at " + missing + "/r.txt error :No such file or directory",
                  "Completed with the concise text report"}));
    // With the argument 3 two of the six lines remain, one for each report that failed.
    EXPECT_EQ(log.Lines(3).size(), 2u);
}

// Reports are written only into the working directory the run checked and holds open.
TEST(ResultGenerator, WithoutAWorkingDirectoryNoReportIsWritten) {
    ReportRun run;
    run.WithoutWorkingDirectory();
    testsupport::StreamCapture console(std::cout);
    testsupport::StreamCapture errors(std::cerr);
    run.Generator().GenerateResults(hc::HEALTH_GOOD);

    EXPECT_EQ(console.Text(), "");
    for (const std::string& path :
         {run.Config().GetLocalHealthResultFileJSON(), run.Config().GetLocalHealthResultFileTxt()}) {
        // Checks for existence alone. The folder is still there from the constructor, so a file
        // made by path instead of through the opened directory would be found here.
        EXPECT_NE(::access(path.c_str(), F_OK), 0) << path;
    }
    EXPECT_NE(errors.Text().find("Error: The detail report "), std::string::npos) << errors.Text();
    EXPECT_NE(errors.Text().find("Error: The concise report "), std::string::npos) << errors.Text();
}

// The text "a\n\nb" gains one line feed, and the empty line inside it is kept. A report already
// ends in a line feed and is echoed unchanged, as the other tests show by comparing console and
// file.
TEST(ResultGenerator, ConsoleAddsTheMissingFinalLineEnd) {
    ReportRun run;
    testsupport::StreamCapture console(std::cout);
    run.Generator().GenerateResultConsole("a\n\nb");
    EXPECT_EQ(console.Text(), "a\n\nb\n");
}

// A detail report name already taken (another run's, or anything else) is not written: the
// concise report and the console do not send the reader to what stands there.
TEST(ResultGenerator, OnlyAReportThisRunWroteIsGivenALocation) {
    ReportRun run;
    const std::string json = run.Config().GetLocalHealthResultFileJSON();
    const std::string txt = run.Config().GetLocalHealthResultFileTxt();
    { std::ofstream(json) << "another run's report"; }
    testsupport::StreamCapture console(std::cout);
    testsupport::StreamCapture errors(std::cerr);
    run.Generator().GenerateResults(hc::HEALTH_GOOD);
    // The earlier content must be intact: not overwritten, cut short or added to.
    EXPECT_EQ(ReadAll(json), "another run's report");
    const std::string text = ReadAll(txt);
    EXPECT_EQ(console.Text(), text);
    // The concise report is still written and echoed, but goes straight from the messages to its
    // own location. The reader learns about the detail report from standard error.
    EXPECT_EQ(text.find("Detailed Report Location"), std::string::npos) << text;
    const std::string ending = "\n\nConcise Text Report Location : " + txt + "\n\n";
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    EXPECT_NE(errors.Text().find("Error: The detail report " + json + " could not be written"), std::string::npos)
        << errors.Text();
}

TEST(ResultGenerator, ReportFilesAreForTheOwnerOnly) {
    ReportRun run;
    // With a mask of 0 the files show the mode they were created with. Under a strict mask such as
    // 077, a file created with 0666 would also end up as 0600 and the test would prove nothing.
    // The mask belongs to the whole process, so it is put back right after the reports are
    // written.
    const mode_t previousMask = ::umask(0);
    testsupport::StreamCapture console(std::cout);
    run.Generator().GenerateResults(hc::HEALTH_GOOD);
    ::umask(previousMask);

    EXPECT_EQ(PermissionsOf(run.Config().GetLocalHealthResultFileJSON()), 0600u);
    EXPECT_EQ(PermissionsOf(run.Config().GetLocalHealthResultFileTxt()), 0600u);
    // Confirms that the files hold real reports, so that the permissions were not read from empty
    // ones.
    EXPECT_EQ(ReadAll(run.Config().GetLocalHealthResultFileTxt()).rfind(RULE, 0), 0u);
    EXPECT_EQ(ReadAll(run.Config().GetLocalHealthResultFileJSON()).rfind("{\"OverallHealth\":", 0), 0u);
}

TEST(ResultGenerator, AReportOfTheSameNameIsNeverReplaced) {
    ReportRun run;
    const std::string json = run.Config().GetLocalHealthResultFileJSON();
    const std::string txt = run.Config().GetLocalHealthResultFileTxt();
    // Another run's text report, written within the same second.
    run.Directory().WriteFile("localhealthcheck/" + util::PathName::BaseName(txt), "their report\n");
    // Starts after the set-up, so its lines come from the report step alone.
    testsupport::LogCapture log;
    testsupport::StreamCapture console(std::cout);
    testsupport::StreamCapture errors(std::cerr);
    run.Generator().GenerateResults(hc::HEALTH_GOOD);

    EXPECT_EQ(ReadAll(txt), "their report\n");
    EXPECT_EQ(console.Text(), "") << "not echoed: it is not this run's report";
    EXPECT_EQ(errors.Text(), "Error: The concise report " + txt +
                                 " could not be written: File exists\n"
                                 "Next step: a file no run of the tool made holds the name " +
                                 txt + ": move it out of the way, then run again\n");
    EXPECT_EQ(log.Lines(3),
              (std::vector<std::string>{"Error: Unable to create the file at " + txt + " error :File exists"}));
    // The two reports fail independently: the taken name stops the text report, while the JSON,
    // written before it, is complete.
    EXPECT_EQ(ReadAll(json).rfind("{\"OverallHealth\":", 0), 0u) << "the other report is written";
}

TEST(ResultGenerator, BytesThatAreNotUtf8AreReplacedInBothReports) {
    Scenario scenario;
    // The byte C3 opens a two-byte sequence, but 28 is an opening parenthesis and no continuation
    // byte. Only C3 is replaced, and the parenthesis stays, as the expected customer id shows.
    scenario.conf = "ActivationId=activation-1\nCustomerId=c\xC3\x28\nLogLevel=5\n";
    // The rows are changed before ReportRun is constructed, because its constructor writes them to
    // the database.
    for (auto& [group, item, value] : scenario.settings) {
        if (group == 2 && item == 1) {
            // FF cannot occur in UTF-8 and counts as one error; E2 82 is the start of a three-byte
            // sequence that breaks off and counts as one more. The URL therefore ends in two
            // replacement characters, not three.
            value = std::string(BACKEND_URL) + "/\xFF\xE2\x82";
        }
    }
    ReportRun run(scenario);
    testsupport::StreamCapture console(std::cout);
    run.Generator().GenerateResults(hc::HEALTH_GOOD);

    const std::string json = ReadAll(run.Config().GetLocalHealthResultFileJSON());
    rapidjson::Document document;
    // RapidJSON does not check the encoding of strings by default. With this flag a single bad
    // byte left in the file makes the parse fail, which covers members not compared by name here.
    document.Parse<rapidjson::kParseValidateEncodingFlag>(json.c_str(), json.size());
    ASSERT_FALSE(document.HasParseError()) << json;
    EXPECT_STREQ(document["CustomerID"].GetString(), "c\xEF\xBF\xBD(");
    EXPECT_EQ(document["AgentBackendConnectivity"][0]["Url"].GetString(),
              std::string(BACKEND_URL) + "/\xEF\xBF\xBD\xEF\xBF\xBD");

    const std::string text = ReadAll(run.Config().GetLocalHealthResultFileTxt());
    // The same two replacement characters are expected in the text, so both reports treat the
    // bytes alike.
    EXPECT_NE(text.find("\t\tURL : " + std::string(BACKEND_URL) + "/\xEF\xBF\xBD\xEF\xBF\xBD\n"), std::string::npos);
    EXPECT_EQ(console.Text(), text);
}
