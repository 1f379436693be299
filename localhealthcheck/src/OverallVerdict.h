#pragma once

#include <string>
#include <unordered_map>

#include "healthcommon/HealthTypes.h"
#include "modules/ModuleChecks.h"
#include "modules/ModuleHealthData.h"

// One verdict for all scan modules: GOOD when none is enabled, BAD when every enabled
// one is bad, POOR when some are, GOOD otherwise.
localhealthcheck::healthcommon::HealthStatus CalculateModuleHealth(
    const localhealthcheck::modules::ModuleChecks& moduleChecks);

namespace localhealthcheck {

// CalculateModuleHealth over the module map itself.
healthcommon::HealthStatus CondenseModuleHealth(
    const std::unordered_map<std::string, modules::ModuleHealthData>& modules);

// What the overall verdict of a run is derived from.
struct OverallVerdictInputs {
    bool provisioned = false;                                             // registration record
    std::string serviceState;                                             // "Running" or another text
    bool connectionSucceeded = false;                                     // the backend probe
    healthcommon::HealthStatus moduleHealth = healthcommon::HEALTH_GOOD;  // CalculateModuleHealth
    bool patchEnabled = false;                                            // patch module data
    healthcommon::HealthStatus patchHealth = healthcommon::HEALTH_GOOD;
};

// True when the agent is provisioned and its service text is exactly "Running": only
// then do the probe, the modules and the patch module decide the verdict.
bool UsesFullVerdictRule(const OverallVerdictInputs& inputs);

healthcommon::HealthStatus DeriveOverallVerdict(const OverallVerdictInputs& inputs);

}  // namespace localhealthcheck
