#pragma once

#include <string>

#include "healthcommon/HealthTypes.h"

namespace localhealthcheck::healthcommon {

// One problem found by a check: what kind, how grave, what failed and where.
class ErrorContext {
public:
    ErrorContext() = default;
    // The one way a check records a problem: errors.emplace_back(code, severity, description, diagnostic).
    ErrorContext(HealthErrorCode errorCode, HealthSeverity severity, std::string errorDescription,
                 std::string diagnosticChecks);

    // Fills the record anew: all four fields are replaced.
    void SetupErrorContext(HealthErrorCode errorCode, HealthSeverity severity, const std::string& errorDescription,
                           const std::string& diagnosticChecks);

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
