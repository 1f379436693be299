#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "healthcommon/ErrorContext.h"
#include "healthcommon/HealthTypes.h"
#include "healthcommon/ReportFileWriter.h"
#include "macos/ReportSources.h"

namespace localhealthcheck::healthcommon {
class ToolConfig;
}

namespace localhealthcheck::macos {

// Writes the outputs of one run from the finished check objects: the JSON detail
// report, the text concise report, and the text report echoed to the console.
// Each report is built in memory (BuildDetailReport, BuildConciseReport), made valid UTF-8,
// and written whole or not at all into the run's working directory (ReportFileWriter). Only
// reads the checks; a report that cannot be written is logged and named on standard error,
// never reported to the caller.
// The referenced objects must outlive the generator.
class ResultGenerator {
public:
    ResultGenerator(const healthcommon::ToolConfig& toolConfig, const healthcommon::InitTool& initTool,
                    const corehealth::BasicChecks& basicChecks,
                    const corehealth::RunningProcessChecks& runningProcessChecks,
                    const connectivity::CapiDetailsChecks& capiDetailsChecks,
                    const connectivity::BackendConnectivityChecks& backendConnectivityChecks,
                    const modules::ModuleChecks& moduleChecks,
                    const modules::macos::patch::PatchHealthData& patchHealthData);

    // Both reports and the console summary, for the overall verdict of the run.
    void GenerateResults(healthcommon::HealthStatus overallHealth) const;

    // The JSON detail report, one compact line, at ToolConfig::GetLocalHealthResultFileJSON().
    void GenerateResultJSON(healthcommon::HealthStatus overallHealth) const;

    // Appends one error object per record to errorArray, which must be an array.
    void AddErrorMsgsJSON(rapidjson::Value& errorArray, rapidjson::Document::AllocatorType& allocator,
                          const std::vector<healthcommon::ErrorContext>& errors) const;

    // The text concise report at ToolConfig::GetLocalHealthResultFileTxt(), then echoed. It
    // gives the detail report's location only when GenerateResultJSON wrote that report.
    void GenerateResultTXT(healthcommon::HealthStatus overallHealth) const;

    // Writes one "ErrorMessages :" block per record; nothing for an empty list.
    void AddErrorMsgsTXT(std::ostream& report, const std::vector<healthcommon::ErrorContext>& errors) const;

    // Prints the text report as written to its file, line by line, to standard output.
    void GenerateResultConsole(const std::string& reportText) const;

private:
    // The checks and the report locations, as the report builders take them.
    ReportSources Sources() const;
    enum class Report { DETAIL, CONCISE };
    // Writes a report under the name the run gave it in its working directory; not written
    // before the run has the directory open and its files named.
    healthcommon::ReportFileWriter::Result WriteReport(Report which, const std::string& report) const;

    const healthcommon::ToolConfig& toolConfig_;
    const healthcommon::InitTool& initTool_;
    const corehealth::BasicChecks& basicChecks_;
    const corehealth::RunningProcessChecks& runningProcessChecks_;
    const connectivity::CapiDetailsChecks& capiDetailsChecks_;
    const connectivity::BackendConnectivityChecks& backendConnectivityChecks_;
    const modules::ModuleChecks& moduleChecks_;
    const modules::macos::patch::PatchHealthData& patchHealthData_;
    // Whether GenerateResultJSON wrote the detail report: only then does the concise report
    // say where it is.
    mutable bool detailReportWritten_ = false;
};

}  // namespace localhealthcheck::macos
