/*
 * Turns the finished checks of a run into a detail report, a concise report and console output.
 * Both reports take the same path: the checks and file locations are bundled, a builder makes the
 * text, invalid UTF-8 is replaced, and the result goes out through the run's open working
 * directory. The outcome of the detail report is kept in a flag that the next bundle carries to
 * the concise report. A failed write ends in a log line and two messages on standard error.
 */
#include "macos/ResultGenerator.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <sstream>

#include "healthcommon/EscapedText.h"
#include "healthcommon/InitTool.h"
#include "healthcommon/NextStep.h"
#include "healthcommon/RunFiles.h"
#include "healthcommon/ToolConfig.h"
#include "healthcommon/Utf8Text.h"
#include "macos/ConciseReport.h"
#include "macos/DetailReport.h"
#include "util/StrError.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::macos {

using healthcommon::ErrorContext;
using healthcommon::HealthStatus;
using healthcommon::NextStep;
using healthcommon::ReportFileWriter;

namespace {

// A value on a line of standard error.
std::string OnTerminal(const std::string& value) {
    return healthcommon::EscapeForTerminal(value);
}

void SayNotWritten(const std::string& report, const std::string& path, std::size_t bytes,
                   const ReportFileWriter::Result& written) {
    std::cerr << "Error: The " << report << " " << OnTerminal(path)
              << " could not be written: " << OnTerminal(written.reason) << std::endl;
    // File permissions are checked against the effective user id, so the advice is given for the
    // account under which the write was tried.
    NextStep::Say(std::cerr, NextStep::ReportNotWritten(path, bytes, written, ::geteuid()));
}

}  // namespace

// Only binds references and reads nothing, so the checks may still be running at this point; they
// must be finished before a report is generated.
ResultGenerator::ResultGenerator(const healthcommon::ToolConfig& toolConfig, const healthcommon::InitTool& initTool,
                                 const corehealth::BasicChecks& basicChecks,
                                 const corehealth::RunningProcessChecks& runningProcessChecks,
                                 const connectivity::CapiDetailsChecks& capiDetailsChecks,
                                 const connectivity::BackendConnectivityChecks& backendConnectivityChecks,
                                 const modules::ModuleChecks& moduleChecks,
                                 const modules::macos::patch::PatchHealthData& patchHealthData)
    : toolConfig_(toolConfig),
      initTool_(initTool),
      basicChecks_(basicChecks),
      runningProcessChecks_(runningProcessChecks),
      capiDetailsChecks_(capiDetailsChecks),
      backendConnectivityChecks_(backendConnectivityChecks),
      moduleChecks_(moduleChecks),
      patchHealthData_(patchHealthData) {}

void ResultGenerator::GenerateResults(HealthStatus overallHealth) const {
    vagent::common::LogInfo("Dumping all the gathered data into JSON file to create a detail report");
    // Has to come before the text report: in the other order the flag would still be false, and
    // the concise report would leave out the location of a detail report written just after it.
    GenerateResultJSON(overallHealth);
    vagent::common::LogInfo("Completed with the detail JSON report");
    vagent::common::LogInfo("Dumping all the gathered data into text file to create a concise report");
    GenerateResultTXT(overallHealth);
    vagent::common::LogInfo("Completed with the concise text report");
}

void ResultGenerator::GenerateResultJSON(HealthStatus overallHealth) const {
    const std::string& path = toolConfig_.GetLocalHealthResultFileJSON();
    // The agent's files may hold bytes that are not UTF-8, and a report holds none.
    const std::string report = healthcommon::ReplaceInvalidUtf8(BuildDetailReport(Sources(), overallHealth));
    const ReportFileWriter::Result written = WriteReport(Report::DETAIL, report);
    // Set anew on each call, so a later failure withdraws an earlier success. The member is
    // mutable because the generating methods are const.
    detailReportWritten_ = written.outcome == ReportFileWriter::Outcome::WRITTEN;
    if (!detailReportWritten_) {
        vagent::common::LogError("Failed to open file ", path, " in write mode. ", " error :", written.reason);
        SayNotWritten("detail report", path, report.size(), written);
    }
}

void ResultGenerator::AddErrorMsgsJSON(rapidjson::Value& errorArray, rapidjson::Document::AllocatorType& allocator,
                                       const std::vector<ErrorContext>& errors) const {
    // These keys name the members "ErrorDescription" and "DiagnosticChecks"; with PATCH_ERROR_KEYS
    // the same records would get "Msg" and "Details".
    AddErrorObjects(errorArray, allocator, errors, RUN_ERROR_KEYS);
}

void ResultGenerator::GenerateResultTXT(HealthStatus overallHealth) const {
    const std::string& path = toolConfig_.GetLocalHealthResultFileTxt();
    // The console shows exactly what was written, never what the path names by now.
    const std::string report = healthcommon::ReplaceInvalidUtf8(BuildConciseReport(Sources(), overallHealth));
    const ReportFileWriter::Result written = WriteReport(Report::CONCISE, report);
    if (written.outcome != ReportFileWriter::Outcome::WRITTEN) {
        vagent::common::LogError("Error: Unable to create the file at ", path, " error :", written.reason);
        SayNotWritten("concise report", path, report.size(), written);
        // Without this return the console would show a summary that no file holds.
        return;
    }
    GenerateResultConsole(report);
}

void ResultGenerator::AddErrorMsgsTXT(std::ostream& report, const std::vector<ErrorContext>& errors) const {
    WriteErrorMessages(report, errors);
}

void ResultGenerator::GenerateResultConsole(const std::string& reportText) const {
    std::istringstream report(reportText);
    std::string line;
    // The text is split at line feeds and each line gets one back, so a last line without a line
    // feed is printed with one, and an empty text prints nothing.
    while (std::getline(report, line)) {
        std::cout << line << std::endl;
    }
}

ReportSources ResultGenerator::Sources() const {
    // The values are matched to the members of ReportSources by position. The two paths are both
    // strings, so swapping them would still compile and give each report the other's location.
    return {initTool_,
            basicChecks_,
            runningProcessChecks_,
            capiDetailsChecks_,
            backendConnectivityChecks_,
            moduleChecks_,
            patchHealthData_,
            toolConfig_.GetLocalHealthResultFileJSON(),
            toolConfig_.GetLocalHealthResultFileTxt(),
            detailReportWritten_};
}

// The run checked its working directory once and holds it open, and named its files in it: a
// report is written through that directory's descriptor, never by resolving its path again.
ReportFileWriter::Result ResultGenerator::WriteReport(Report which, const std::string& report) const {
    const healthcommon::WorkingDirectory* directory = initTool_.GetWorkingDirectory();
    const healthcommon::RunFiles* files = initTool_.GetRunFiles();
    // Either one may be null, and then there is nowhere to write. The result has the same form as
    // a failed write, with EBADF as its error, so the callers handle both cases alike.
    if (directory == nullptr || files == nullptr) {
        return {ReportFileWriter::Outcome::NOT_WRITTEN, util::strerror(EBADF), EBADF};
    }
    const std::string& name = which == Report::DETAIL ? files->DetailReportName() : files->ConciseReportName();
    return ReportFileWriter().Write(directory->Descriptor(), name, report);
}

}  // namespace localhealthcheck::macos
