#include "HealthCheckRun.h"

#include <memory>

#include "healthcommon/Cleanup.h"
#include "healthcommon/InitTool.h"
#include "healthcommon/SystemLog.h"
#include "healthcommon/ToolConfig.h"
#include "vagent/AgentPaths.h"

using localhealthcheck::healthcommon::Cleanup;
using localhealthcheck::healthcommon::InitTool;
using localhealthcheck::healthcommon::ToolConfig;
using localhealthcheck::healthcommon::WriteSystemLog;

std::atomic<bool> stopRequested{false};
std::atomic<bool> connectivityDone{false};
std::mutex connectivityMutex;
std::condition_variable connectivityCondition;
const std::function<void()> connectivityDoneCallback = [] {
    connectivityDone.exchange(true);
    connectivityCondition.notify_all();
};

int ExecuteTool(const std::string& installPath, [[maybe_unused]] const std::string& runArgument) {
    try {
        // Every object of the run lives in this scope and is gone before the function returns.
        const auto toolConfig = std::make_shared<ToolConfig>();
        toolConfig->SetConfigDataFromLogDir(vagent::GetDefaultLogDirPath(), installPath);

        const auto initTool = std::make_unique<InitTool>(*toolConfig);
        initTool->AgentConf(installPath);

        Cleanup(toolConfig->GetLocalHealthCheckDB(), toolConfig->GetLocalHealthCheckBaseDir());

        if (!initTool->InitLogger()) {
            return 0;
        }
        if (!initTool->CreateWorkingDirectory()) {
            return 0;
        }
        initTool->PopulateCAPath();

        // Open the storage on the working copy of the agent database.

        // Build the checks: basic, CAPI details, running processes, modules.

        // Build the backend probe with the registration ids and connectivityDoneCallback.

        // Start the probe, wait for its callback or a stop request, then stop it.

        // Run the basic checks.

        // Run the running-process checks.

        // Patch module: data and check; the check runs unless runArgument is "NO".

        // Derive the overall verdict and write the reports.

        // Provisioned and running agent only: clean up again with the same two paths.

        return 0;
    } catch (const std::exception&) {
        WriteSystemLog("Unkown exception from Tool execution");
        return 1;
    }
}
