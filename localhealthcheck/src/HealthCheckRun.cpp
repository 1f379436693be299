#include "HealthCheckRun.h"

#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include <Poco/Exception.h>

#include "OverallVerdict.h"
#include "connectivity/AgentIdentifiers.h"
#include "connectivity/BackendConnectivityChecks.h"
#include "connectivity/BackendProbeWait.h"
#include "connectivity/CapiDetailsChecks.h"
#include "connectivity/ProxyEnvConfiguration.h"
#include "dbsqlstorage/ConfigDb.h"
#include "healthcommon/Cleanup.h"
#include "healthcommon/EscapedText.h"
#include "healthcommon/FileSystemEntry.h"
#include "healthcommon/InitTool.h"
#include "healthcommon/NextStep.h"
#include "healthcommon/ReportNames.h"
#include "healthcommon/RunAbandoned.h"
#include "healthcommon/RunFiles.h"
#include "healthcommon/SystemLog.h"
#include "healthcommon/ToolConfig.h"
#include "healthcommon/WorkingCopyRemoval.h"
#include "healthcommon/WorkingDirectory.h"
#include "macos/BasicChecks.h"
#include "macos/ResultGenerator.h"
#include "macos/RunningProcessChecks.h"
#include "modules/ModuleChecks.h"
#include "modules/macos/patch/PatchHealthCheck.h"
#include "modules/macos/patch/PatchHealthData.h"
#include "vagent/AgentPaths.h"
#include "vagent/common/SqlStorage.h"

using localhealthcheck::OverallVerdictInputs;
using localhealthcheck::connectivity::AgentIdentifiers;
using localhealthcheck::connectivity::BackendConnectivityChecks;
using localhealthcheck::connectivity::CapiDetailsChecks;
using localhealthcheck::corehealth::BasicChecks;
using localhealthcheck::corehealth::RunningProcessChecks;
using localhealthcheck::dbsqlstorage::OpenConfigDb;
using localhealthcheck::healthcommon::Cleanup;
using localhealthcheck::healthcommon::EscapeForTerminal;
using localhealthcheck::healthcommon::FileSystemEntry;
using localhealthcheck::healthcommon::InitTool;
using localhealthcheck::healthcommon::NextStep;
using localhealthcheck::healthcommon::RunAbandoned;
using localhealthcheck::healthcommon::RunFiles;
using localhealthcheck::healthcommon::TakeFreeReportNames;
using localhealthcheck::healthcommon::ToolConfig;
using localhealthcheck::healthcommon::WorkingCopyRemoval;
using localhealthcheck::healthcommon::WorkingDirectory;
using localhealthcheck::healthcommon::WriteSystemLog;
using localhealthcheck::macos::ResultGenerator;
using localhealthcheck::modules::ModuleChecks;
using localhealthcheck::modules::macos::patch::PatchHealthCheck;
using localhealthcheck::modules::macos::patch::PatchHealthData;

std::atomic<bool> stopRequested{false};
std::atomic<bool> connectivityDone{false};
std::mutex connectivityMutex;
std::condition_variable connectivityCondition;
// The flag is set before the notification, so a waiter that wakes and looks at connectivityDone
// finds it true.
const std::function<void()> connectivityDoneCallback = [] {
    connectivityDone.exchange(true);
    connectivityCondition.notify_all();
};

namespace {

// A run that ends without reports says why, in one line.
void SayWhyNoReports(const InitTool& initTool) {
    // The last recorded error is taken as the reason, being the one nearest to the step that
    // failed; with an empty list a general text stands in, since back() on an empty vector is
    // undefined.
    const auto& errors = initTool.GetErrorMsgs();
    const std::string why = errors.empty() ? std::string("set-up failed") : errors.back().GetErrorDescription();
    std::cerr << "Error: No health check report written: " << EscapeForTerminal(why) << std::endl;
}

// A run whose logger is not set up still prunes, in a working directory that is there already
// and passes the checks; nothing is created.
void PruneWithoutLogger(InitTool& initTool, const ToolConfig& toolConfig) {
    if (!FileSystemEntry(toolConfig.GetLocalHealthCheckBaseDir()).IsDirectory() ||
        initTool.OpenWorkingDirectory() != WorkingDirectory::Outcome::READY) {
        return;
    }
    const WorkingDirectory& workingDir = *initTool.GetWorkingDirectory();
    Cleanup(workingDir, RunFiles::CopyOf(toolConfig, workingDir));
}

// The line after the one that says why; a run that is not root's is told to be, whatever else
// went wrong, since the tool sees and may write the agent's files only as root.
void SayNextStep(const std::string& step, const std::string& runArgument) {
    NextStep::Say(std::cerr, ::geteuid() == 0 ? step : NextStep::RunAsRoot(runArgument));
}

int EndAfterException(const std::string& reason, const std::string& nextStep, const std::string& runArgument) {
    WriteSystemLog("Unkown exception from Tool execution");
    std::cerr << "Error: Health check run abandoned: " << EscapeForTerminal(reason) << std::endl;
    SayNextStep(nextStep.empty() ? NextStep::Unexpected() : nextStep, runArgument);
    return 1;
}

// Opens the working directory; one that can be neither created nor opened abandons the run,
// with the step that makes it possible.
WorkingDirectory::Outcome OpenWorkingDirectory(InitTool& initTool) {
    try {
        return initTool.OpenWorkingDirectory();
    } catch (const std::system_error& error) {
        throw RunAbandoned(error.what(),
                           NextStep::WorkingDirectoryNotCreated(initTool.GetPlaces(), error.code().value()));
    }
}

}  // namespace

int ExecuteTool(const std::string& installPath, const std::string& runArgument) {
    NextStep::Places places;  // for a step after the run's objects are gone
    try {
        // Every object of the run lives in this scope and is gone before the function returns.
        const auto toolConfig = std::make_shared<ToolConfig>();
        toolConfig->SetConfigDataFromLogDir(vagent::GetDefaultLogDirPath(), installPath);

        const auto initTool = std::make_unique<InitTool>(*toolConfig);
        initTool->AgentConf(installPath);
        places = initTool->GetPlaces();

        // InitLogger says on standard error why it failed.
        if (!initTool->InitLogger()) {
            SayNextStep(initTool->GetNextStep(), runArgument);
            PruneWithoutLogger(*initTool, *toolConfig);
            return 0;
        }
        // Nothing is deleted or written in the working directory before it has been checked
        // and locked; a second run at the same time ends at once.
        const WorkingDirectory::Outcome opened = OpenWorkingDirectory(*initTool);
        if (opened != WorkingDirectory::Outcome::READY) {
            SayWhyNoReports(*initTool);
            SayNextStep(initTool->GetNextStep(), runArgument);
            return opened == WorkingDirectory::Outcome::IN_USE ? 1 : 0;
        }
        const WorkingDirectory& workingDir = *initTool->GetWorkingDirectory();
        // Names still taken (by files no run made) are found out by the report writer.
        TakeFreeReportNames(*toolConfig, workingDir);
        const RunFiles& runFiles = initTool->NameRunFiles();
        Cleanup(workingDir, runFiles);
        const WorkingCopyRemoval copyRemoval(workingDir, runFiles);
        if (!initTool->CreateWorkingDirectory()) {
            SayWhyNoReports(*initTool);
            SayNextStep(initTool->GetNextStep(), runArgument);
            return 0;
        }
        initTool->PopulateCAPath();

        // The storage opens the copy by path: the path checked from "/", which nobody else can change.
        const std::string workingDirectory = workingDir.CheckedPath();
        const auto storage = OpenConfigDb(workingDirectory, runFiles.CopyName());

        const auto basicChecks = std::make_unique<BasicChecks>(*storage, *toolConfig);
        const auto capiDetailsChecks = std::make_unique<CapiDetailsChecks>(*storage);
        const auto runningProcessChecks = std::make_unique<RunningProcessChecks>(*toolConfig);
        const auto moduleChecks = std::make_unique<ModuleChecks>(*storage);

        // The probe speaks for this agent: its identifiers are read where the basic checks
        // will read them, since those run only after the probe.
        const AgentIdentifiers agentIds = localhealthcheck::connectivity::ReadAgentIdentifiers(*storage, *toolConfig);
        const auto backendConnectivityChecks = std::make_unique<BackendConnectivityChecks>(
            *storage, *toolConfig, agentIds.agentId, agentIds.customerId, agentIds.activationId,
            connectivityDoneCallback, localhealthcheck::connectivity::GetProxyEnvironmentFiles());

        localhealthcheck::connectivity::StartAndAwaitBackendProbe(
            *backendConnectivityChecks, stopRequested, connectivityDone, connectivityMutex, connectivityCondition);

        basicChecks->ProcessInfo();

        if (!runningProcessChecks->ProcessInfo()) {
            std::cerr << "Failed to check running macos process status" << std::endl;
        }

        const auto patchHealthData = std::make_unique<PatchHealthData>("Patch Management");
        const auto patchHealthCheck = std::make_unique<PatchHealthCheck>(*storage, *patchHealthData);
        if (runArgument != "NO") {
            patchHealthCheck->RunChecks();
        }

        const auto resultGenerator = std::make_unique<ResultGenerator>(
            *toolConfig, *initTool, *basicChecks, *runningProcessChecks, *capiDetailsChecks, *backendConnectivityChecks,
            *moduleChecks, *patchHealthData);
        OverallVerdictInputs verdictInputs;
        verdictInputs.provisioned = basicChecks->GetAgentRegistrationData().GetProvisioned();
        verdictInputs.serviceState = basicChecks->GetAgentActiveData().IsRunning();
        verdictInputs.connectionSucceeded = backendConnectivityChecks->IsConnectionSucceed();
        verdictInputs.moduleHealth = CalculateModuleHealth(*moduleChecks);
        verdictInputs.patchEnabled = patchHealthData->IsEnabled();
        verdictInputs.patchHealth = patchHealthData->GetHealthStatus();

        resultGenerator->GenerateResults(DeriveOverallVerdict(verdictInputs));

        if (UsesFullVerdictRule(verdictInputs)) {
            Cleanup(workingDir, runFiles);
        }

        return 0;
    } catch (const RunAbandoned& error) {
        return EndAfterException(error.what(), error.GetNextStep(), runArgument);
    } catch (const vagent::common::SqlException& error) {
        // The engine fails on the copy only for what the agent's own database holds.
        return EndAfterException(error.what(), NextStep::DatabaseDamaged(places), runArgument);
    } catch (const Poco::Exception& error) {
        return EndAfterException(error.displayText(), {}, runArgument);
    } catch (const std::exception& error) {
        return EndAfterException(error.what(), {}, runArgument);
    }
}
