#include "healthcommon/ErrorContext.h"

namespace localhealthcheck::healthcommon {

void ErrorContext::SetupErrorContext(HealthErrorCode errorCode, HealthSeverity severity,
                                     const std::string& errorDescription,
                                     const std::string& diagnosticChecks) {
    errorCode_ = errorCode;
    severity_ = severity;
    errorDescription_ = errorDescription;
    diagnosticChecks_ = diagnosticChecks;
}

}  // namespace localhealthcheck::healthcommon
