/*
 * Lists the run's own errors and those of its five checks as pointers to the lists those objects
 * hold, so no record is copied.
 */
#include "macos/ReportSources.h"

#include "connectivity/BackendConnectivityChecks.h"
#include "connectivity/CapiDetailsChecks.h"
#include "healthcommon/InitTool.h"
#include "macos/BasicChecks.h"
#include "macos/RunningProcessChecks.h"
#include "modules/ModuleChecks.h"

namespace localhealthcheck::macos {

// The pointers are usable only while the check objects live.
std::vector<const std::vector<healthcommon::ErrorContext>*> ReportSources::ErrorLists() const {
    return {&initTool.GetErrorMsgs(),
            &basicChecks.GetErrorMsg(),
            &runningProcessChecks.GetErrorMsgs(),
            &capiDetailsChecks.GetErrorMsgs(),
            &backendConnectivityChecks.GetErrorMsgs(),
            &moduleChecks.GetErrorMsgs()};
}

}  // namespace localhealthcheck::macos
