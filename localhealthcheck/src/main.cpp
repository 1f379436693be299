#include <csignal>
#include <iostream>
#include <string>

#include "HealthCheckRun.h"
#include "healthcommon/EscapedText.h"
#include "healthcommon/NextStep.h"
#include "healthcommon/StandardStreams.h"
#include "util/AppStop.h"
#include "vagent/AgentPaths.h"
#include "vagent/common/SignalHelper.h"

// Runs in signal context: only atomic stores. SIGCHLD is registered so that it ends up
// here and is ignored, without turning off the waitability of child processes.
void HandleSignal(int signum) {
    if (signum != SIGTERM && signum != SIGQUIT) {
        return;
    }
    stopRequested.exchange(true);
    util::SetAppStopRequested(true);
}

int main(int argc, char* argv[]) {
    // Started with a standard stream closed, the run must not hand that number to its log file.
    if (!localhealthcheck::healthcommon::OpenClosedStandardStreams()) {
        return 1;
    }
    const std::string installPath = vagent::GetInstallPath();
    std::string runArgument = "NO";
    if (argc > 1) {
        runArgument = argv[1];
    }
    if (runArgument != "NO" && runArgument != "runPatch") {
        std::cerr << "Error: Specified argument " << localhealthcheck::healthcommon::EscapeForTerminal(runArgument)
                  << " must be \"runPatch\" for running health check for patch module " << std::endl;
        std::cout << "Usage: vexlor-healthcheck @ARG1:optional" << std::endl;
        std::cout << "@ARG1:RunPatchHealthChecks        runPatch  || NO :default" << std::endl;
        localhealthcheck::healthcommon::NextStep::Say(
            std::cerr, localhealthcheck::healthcommon::NextStep::UseAnAcceptedArgument());
        return 1;
    }

    stopRequested.exchange(false);
    connectivityDone.exchange(false);
    vagent::common::SignalHelper::GetInstance().AddSignalHandler(SIGTERM, HandleSignal);
    vagent::common::SignalHelper::GetInstance().AddSignalHandler(SIGQUIT, HandleSignal);
    vagent::common::SignalHelper::GetInstance().AddSignalHandler(SIGCHLD, HandleSignal);
    return ExecuteTool(installPath, runArgument);
}
