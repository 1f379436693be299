#include "healthcommon/ErrorContext.h"

#include <utility>

namespace localhealthcheck::healthcommon {

ErrorContext::ErrorContext(HealthErrorCode errorCode, HealthSeverity severity, std::string errorDescription,
                           std::string diagnosticChecks)
    : errorCode_(errorCode),
      severity_(severity),
      errorDescription_(std::move(errorDescription)),
      diagnosticChecks_(std::move(diagnosticChecks)) {}

void ErrorContext::SetupErrorContext(HealthErrorCode errorCode, HealthSeverity severity,
                                     const std::string& errorDescription, const std::string& diagnosticChecks) {
    errorCode_ = errorCode;
    severity_ = severity;
    errorDescription_ = errorDescription;
    diagnosticChecks_ = diagnosticChecks;
}

}  // namespace localhealthcheck::healthcommon
