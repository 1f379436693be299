#pragma once

#include <string>
#include <vector>

#include "healthcommon/ErrorContext.h"
#include "healthcommon/HealthTypes.h"
#include "modules/macos/CodeSignatureResult.h"

namespace localhealthcheck::healthcommon {

// What a module-specific health check found: the module's verdict, its errors and the
// code-signature results of its files, for the reports.
class ModuleHealthDataBase {
public:
    virtual ~ModuleHealthDataBase() = default;

    virtual const std::string& GetModuleName() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsEnabled() const = 0;
    virtual void SetHealthStatus(HealthStatus status) = 0;
    virtual HealthStatus GetHealthStatus() const = 0;
    virtual void AddError(const ErrorContext& error) = 0;
    virtual const std::vector<ErrorContext>& GetErrors() const = 0;
    virtual void AddCodeSignatureResult(const modules::macos::CodeSignatureResult& result) = 0;
    virtual const std::vector<modules::macos::CodeSignatureResult>& GetCodeSignatureResults() const = 0;
};

}  // namespace localhealthcheck::healthcommon
