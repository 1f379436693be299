#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "healthcommon/ErrorContext.h"
#include "healthcommon/HealthTypes.h"
#include "macos/ReportSources.h"

namespace localhealthcheck::macos {

// The text concise report of a run for its overall verdict, ending with where the reports
// are. Every value stands on one line, its control characters visible; the text is not yet
// made valid UTF-8.
std::string BuildConciseReport(const ReportSources& sources, healthcommon::HealthStatus overallHealth);

// Writes one "ErrorMessages :" block per record; nothing for an empty list.
void WriteErrorMessages(std::ostream& report, const std::vector<healthcommon::ErrorContext>& errors);

}  // namespace localhealthcheck::macos
