#pragma once

namespace localhealthcheck::healthcommon {

// A module-specific health check.
class ModuleHealthCheckBase {
public:
    virtual ~ModuleHealthCheckBase() = default;

    // Runs all checks of the module, filling its data object. True when the module is
    // enabled and not judged bad.
    virtual bool RunChecks() = 0;
    virtual bool IsModuleEnabled() const = 0;
};

}  // namespace localhealthcheck::healthcommon
