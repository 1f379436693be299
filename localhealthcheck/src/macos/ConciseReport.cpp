/*
 * Builds the short plain-text report in one string stream, section by section: a summary, the scan
 * modules, the patch module, the error records, and last the report locations. It gathers no facts
 * itself; it reads the finished records behind the ReportSources, and the verdict is passed in.
 * The section writers rely on each other's line ends, so their order matters to the layout. The
 * agent's active data must already exist, because its getter throws std::logic_error until the
 * service check has run.
 */
#include "macos/ConciseReport.h"

#include <cstdint>
#include <sstream>

#include "connectivity/BackendConnectivityChecks.h"
#include "connectivity/CapiDetailsChecks.h"
#include "healthcommon/EscapedText.h"
#include "macos/BasicChecks.h"
#include "modules/ModuleChecks.h"
#include "modules/macos/patch/PatchHealthData.h"

namespace localhealthcheck::macos {

using healthcommon::ErrorContext;
using healthcommon::GetHealthStatusString;
using healthcommon::GetSeverityString;
using healthcommon::HealthStatus;

namespace {

const char* const ASTERISK_RULE =
    "************************************************************************************************";
// The text report prints this fixed name, while the JSON report takes the name from the patch
// record.
const char* const PATCH_MODULE_NAME = "Patch Management";

const char* YesNo(bool value) {
    return value ? "Yes" : "No";
}

// A value in the text report: one line, its control characters visible.
std::string Shown(const std::string& value) {
    return healthcommon::EscapeControlCharacters(value);
}

// The match is exact and case-sensitive. A module with another name is left out of the text report
// but still appears in the JSON one.
bool IsTextReportModule(const std::string& name) {
    return name == "SCA" || name == "PC" || name == "VM";
}

// The verdict is printed as received, not worked out from the sections. The summary ends with the
// "Modules :" heading, so the module writers have to run directly after it.
void WriteSummary(std::ostream& report, const ReportSources& sources, HealthStatus overallHealth) {
    const auto& active = sources.basicChecks.GetAgentActiveData();
    const auto& cert = sources.basicChecks.GetCertData();
    const auto& capi = sources.capiDetailsChecks;
    const auto& backend = sources.backendConnectivityChecks;
    report << ASTERISK_RULE << std::endl;
    report << "Vexlor Agent Local Health Check Tool Report : " << std::endl;
    report << ASTERISK_RULE << "\n" << std::endl;
    report << "Overall Health :" << GetHealthStatusString(overallHealth) << std::endl;
    report << "\nServices :\n\n    Name : " << Shown(active.GetServiceName())
           << "\n    State : " << Shown(active.IsRunning()) << std::endl;
    report << "\nCertificates :\n\n    Name : " << Shown(cert.GetIssuer())
           << "\n    Installed : " << YesNo(cert.GetInstalled()) << std::endl;
    report << "\nAgent Communication Details :\n\n    Last CAPI : " << Shown(capi.GetLastCapi())
           << "\n    CAPI Interval : " << Shown(capi.GetCapiInterval()) << std::endl;
    report << "\nBackend Connectivity :\n\n    Direct Connection :\n\t\tURL : " << Shown(backend.GetWebServiceURL())
           << "\n\t\tConnection Succeeded : " << YesNo(backend.IsConnectionSucceed()) << std::endl;
    report << "\nModules :\n" << std::endl;
}

void WriteScanModules(std::ostream& report, const modules::ModuleChecks& moduleChecks) {
    // The result is held in a local so that the references taken in the loop stay valid even if
    // the getter returns a temporary.
    const auto moduleMap = moduleChecks.GetModuleHealthDataMap();
    for (const auto& entry : moduleMap) {
        const auto& data = entry.second;
        if (!IsTextReportModule(data.GetName())) {
            continue;
        }
        // The name needs no escaping here, since the filter above lets through only three plain
        // names.
        report << "\n    Name : " << data.GetName() << std::endl;
        report << "    Module Type : "
               << "Scan based" << std::endl;
        if (data.IsEnabled()) {
            // The cast makes the state print as a number whatever its own type is; a
            // character-sized type would otherwise print as a character.
            report << "    State : " << static_cast<uint64_t>(data.GetState()) << std::endl;
            report << "    Enabled : "
                   << "True" << std::endl;
            report << "    Last Scan Time : " << Shown(data.GetLastScanTime()) << std::endl;
            report << "    Scan Interval : " << static_cast<int64_t>(data.GetScanInterval()) << std::endl;
            report << "    Next Scan Time : " << Shown(data.GetNextScanTime()) << std::endl;
            report << "    Module Health : " << GetHealthStatusString(data.GetHealthStatus()) << std::endl;
        } else {
            report << "    Enabled : "
                   << "False" << std::endl;
        }
    }
}

void WritePatchModule(std::ostream& report, const modules::macos::patch::PatchHealthData& patch) {
    // A disabled patch module gets no entry at all, whereas a disabled scan module is listed with
    // "Enabled : False". Its error records are still written by BuildConciseReport.
    if (!patch.IsEnabled()) {
        return;
    }
    report << "\n    Name : " << PATCH_MODULE_NAME << std::endl;
    report << "    Enabled : "
           << "True" << std::endl;
    report << "    Module Health: " << GetHealthStatusString(patch.GetHealthStatus()) << std::endl;
}

void WriteLocations(std::ostream& report, const ReportSources& sources) {
    // An error block ends without a line break, so the first break here closes its last line and
    // the second leaves a blank line.
    report << "\n\n";
    // The path is printed only if the detailed report was really written, so the text does not
    // point to a file that this run did not produce.
    if (sources.detailReportWritten) {
        report << "Detailed Report Location : " << Shown(sources.detailReportPath) << "\n\n";
    }
    report << "Concise Text Report Location : " << Shown(sources.conciseReportPath) << "\n\n";
}

}  // namespace

std::string BuildConciseReport(const ReportSources& sources, HealthStatus overallHealth) {
    std::ostringstream report;
    WriteSummary(report, sources, overallHealth);
    WriteScanModules(report, sources.moduleChecks);
    WritePatchModule(report, sources.patchHealthData);
    for (const std::vector<ErrorContext>* list : sources.ErrorLists()) {
        WriteErrorMessages(report, *list);
    }
    // The patch records are kept apart from the run's lists and follow them, so they form the last
    // error blocks.
    WriteErrorMessages(report, sources.patchHealthData.GetErrors());
    WriteLocations(report, sources);
    return report.str();
}

// The heading is repeated for every record, so two records give two "ErrorMessages :" blocks. Each
// block starts with a line break because the one before it leaves its last line open.
void WriteErrorMessages(std::ostream& report, const std::vector<ErrorContext>& errors) {
    for (const ErrorContext& error : errors) {
        report << "\nErrorMessages :" << std::endl;
        report << "\n\tErrorCode : " << static_cast<int>(error.GetErrorCode())
               << "\n\tSeverity : " << GetSeverityString(error.GetSeverity())
               << "\n\tErrorDescription : " << Shown(error.GetErrorDescription())
               << "\n\tDiagnosticChecks : " << Shown(error.GetDiagnosticChecks());
    }
}

}  // namespace localhealthcheck::macos
