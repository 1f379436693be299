#pragma once

#include <string>
#include <vector>

#include "healthcommon/ErrorContext.h"

namespace localhealthcheck::healthcommon {
class InitTool;
}
namespace localhealthcheck::corehealth {
class BasicChecks;
class RunningProcessChecks;
}  // namespace localhealthcheck::corehealth
namespace localhealthcheck::connectivity {
class CapiDetailsChecks;
class BackendConnectivityChecks;
}  // namespace localhealthcheck::connectivity
namespace localhealthcheck::modules {
class ModuleChecks;
}
namespace localhealthcheck::modules::macos::patch {
class PatchHealthData;
}

namespace localhealthcheck::macos {

// What the two reports are made of: the finished checks of one run, and what the concise
// report says about where the reports are. The referenced objects must outlive it.
struct ReportSources {
    const healthcommon::InitTool& initTool;
    const corehealth::BasicChecks& basicChecks;
    const corehealth::RunningProcessChecks& runningProcessChecks;
    const connectivity::CapiDetailsChecks& capiDetailsChecks;
    const connectivity::BackendConnectivityChecks& backendConnectivityChecks;
    const modules::ModuleChecks& moduleChecks;
    const modules::macos::patch::PatchHealthData& patchHealthData;

    std::string detailReportPath;
    std::string conciseReportPath;
    // Only a detail report this run wrote is given a location: what stands at its name
    // otherwise is another's.
    bool detailReportWritten = false;

    // The error lists of the run and its checks, in report order. The patch module's own are
    // not among them: each report places those itself.
    std::vector<const std::vector<healthcommon::ErrorContext>*> ErrorLists() const;
};

}  // namespace localhealthcheck::macos
