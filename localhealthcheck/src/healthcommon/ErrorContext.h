#pragma once

#include <string>

#include "healthcommon/HealthTypes.h"

namespace localhealthcheck::healthcommon {

// One problem found by a check: what kind, how grave, what failed and where.
class ErrorContext {
public:
    ErrorContext() = default;

    void SetupErrorContext(HealthErrorCode errorCode, HealthSeverity severity,
                           const std::string& errorDescription, const std::string& diagnosticChecks);

    HealthErrorCode GetErrorCode() const { return errorCode_; }
    HealthSeverity GetSeverity() const { return severity_; }
    const std::string& GetErrorDescription() const { return errorDescription_; }
    const std::string& GetDiagnosticChecks() const { return diagnosticChecks_; }

private:
    HealthErrorCode errorCode_ = static_cast<HealthErrorCode>(0);
    HealthSeverity severity_ = LOW;
    std::string errorDescription_;
    std::string diagnosticChecks_;
};

}  // namespace localhealthcheck::healthcommon
