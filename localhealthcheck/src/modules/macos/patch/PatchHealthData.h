/*
 * Keeps one module's health record in memory: a name fixed at construction, plus an enabled flag,
 * a status, errors and signature results that callers fill in through the base-class interface.
 * The setters and getters work directly on the fields and derive nothing from one another. Adding
 * an error therefore leaves the status as it is, and a caller that records a failure must set the
 * status too.
 */
#pragma once

#include <string>
#include <vector>

#include "healthcommon/ModuleHealthDataBase.h"

namespace localhealthcheck::modules::macos::patch {

// The patch module's verdict, errors and code-signature results. Starts disabled and
// "Health GOOD" with nothing recorded.
class PatchHealthData : public healthcommon::ModuleHealthDataBase {
public:
    explicit PatchHealthData(const std::string& moduleName) : moduleName_(moduleName) {}

    const std::string& GetModuleName() const override { return moduleName_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool IsEnabled() const override { return enabled_; }
    void SetHealthStatus(healthcommon::HealthStatus status) override { healthStatus_ = status; }
    healthcommon::HealthStatus GetHealthStatus() const override { return healthStatus_; }
    void AddError(const healthcommon::ErrorContext& error) override { errors_.push_back(error); }
    // Refers to the live vector, so a later AddError may invalidate iterators and element
    // references taken from it.
    const std::vector<healthcommon::ErrorContext>& GetErrors() const override { return errors_; }
    void AddCodeSignatureResult(const CodeSignatureResult& result) override { codeSignatureResults_.push_back(result); }
    const std::vector<CodeSignatureResult>& GetCodeSignatureResults() const override { return codeSignatureResults_; }

private:
    bool enabled_ = false;
    std::string moduleName_;
    healthcommon::HealthStatus healthStatus_ = healthcommon::HEALTH_GOOD;
    std::vector<healthcommon::ErrorContext> errors_;
    std::vector<CodeSignatureResult> codeSignatureResults_;
};

}  // namespace localhealthcheck::modules::macos::patch
