#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "healthcommon/ErrorContext.h"
#include "healthcommon/HealthTypes.h"
#include "macos/ReportSources.h"

namespace localhealthcheck::macos {

// The JSON detail report of a run for its overall verdict: one compact document, members in
// report order. The text is as the checks hold it, not yet made valid UTF-8.
std::string BuildDetailReport(const ReportSources& sources, healthcommon::HealthStatus overallHealth);

// The names an error object gives a record's description and diagnostic checks: the run's
// error list and the patch module's name them differently.
struct ErrorObjectKeys {
    const char* description;
    const char* diagnosticChecks;
};
constexpr ErrorObjectKeys RUN_ERROR_KEYS = {"ErrorDescription", "DiagnosticChecks"};
constexpr ErrorObjectKeys PATCH_ERROR_KEYS = {"Msg", "Details"};

// Appends one error object per record, in order, to errorArray, which must be an array.
void AddErrorObjects(rapidjson::Value& errorArray, rapidjson::Document::AllocatorType& allocator,
                     const std::vector<healthcommon::ErrorContext>& errors, const ErrorObjectKeys& keys);

}  // namespace localhealthcheck::macos
