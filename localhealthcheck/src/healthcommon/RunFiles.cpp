/*
 * Reduces the configuration's full paths to names and fixes them for one run. The factory
 * functions choose between a run with reports and one with the copy alone.
 */
#include "healthcommon/RunFiles.h"

#include <utility>

#include "healthcommon/ToolConfig.h"
#include "healthcommon/WorkingDirectory.h"
#include "util/PathName.h"

namespace localhealthcheck::healthcommon {

using util::PathName;

// copyName_ is made from the member, not from the parameter, which has been moved from by then.
// This relies on sharedCopyName_ being declared before copyName_, as members are initialized in
// the order of declaration.
RunFiles::RunFiles(const WorkingDirectory& directory, std::string sharedCopyName)
    : sharedCopyName_(std::move(sharedCopyName)), copyName_(directory.OwnName(sharedCopyName_)), hasReports_(false) {}

RunFiles::RunFiles(const WorkingDirectory& directory, std::string sharedCopyName, std::string detailReportName,
                   std::string conciseReportName)
    : sharedCopyName_(std::move(sharedCopyName)),
      copyName_(directory.OwnName(sharedCopyName_)),
      detailReportName_(std::move(detailReportName)),
      conciseReportName_(std::move(conciseReportName)),
      hasReports_(true) {}

RunFiles RunFiles::Of(const ToolConfig& config, const WorkingDirectory& directory) {
    return RunFiles(directory, PathName::BaseName(config.GetLocalHealthCheckDB()),
                    PathName::BaseName(config.GetLocalHealthResultFileJSON()),
                    PathName::BaseName(config.GetLocalHealthResultFileTxt()));
}

RunFiles RunFiles::CopyOf(const ToolConfig& config, const WorkingDirectory& directory) {
    return RunFiles(directory, PathName::BaseName(config.GetLocalHealthCheckDB()));
}

std::vector<std::string> RunFiles::ReportNames() const {
    // The flag decides, so a run without reports yields an empty list rather than two empty names.
    if (!hasReports_) {
        return {};
    }
    return {detailReportName_, conciseReportName_};
}

}  // namespace localhealthcheck::healthcommon
