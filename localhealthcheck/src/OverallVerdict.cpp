/*
 * Reduces the run's findings to one health status in two stages: the scan modules are first
 * condensed by counting, then combined with registration, service, probe and patch state. The
 * functions keep no state, and the tests in DeriveOverallVerdict run from the most decisive to the
 * least.
 */
#include "OverallVerdict.h"

namespace hc = localhealthcheck::healthcommon;

hc::HealthStatus CalculateModuleHealth(const localhealthcheck::modules::ModuleChecks& moduleChecks) {
    return localhealthcheck::CondenseModuleHealth(moduleChecks.GetModuleHealthDataMap());
}

namespace localhealthcheck {

healthcommon::HealthStatus CondenseModuleHealth(
    const std::unordered_map<std::string, modules::ModuleHealthData>& modules) {
    std::size_t enabled = 0;
    std::size_t bad = 0;
    for (const auto& entry : modules) {
        if (!entry.second.IsEnabled()) {
            continue;
        }
        ++enabled;
        if (entry.second.GetHealthStatus() == healthcommon::HEALTH_BAD) {
            ++bad;
        }
    }
    if (enabled == 0) {
        return healthcommon::HEALTH_GOOD;
    }
    // Must follow the zero test: with nothing enabled, 0 == 0 would give HEALTH_BAD. Three enabled
    // modules with one bad give HEALTH_POOR.
    if (enabled == bad) {
        return healthcommon::HEALTH_BAD;
    }
    return bad > 0 ? healthcommon::HEALTH_POOR : healthcommon::HEALTH_GOOD;
}

bool UsesFullVerdictRule(const OverallVerdictInputs& inputs) {
    return inputs.provisioned && inputs.serviceState == "Running";
}

healthcommon::HealthStatus DeriveOverallVerdict(const OverallVerdictInputs& inputs) {
    if (!inputs.provisioned) {
        return healthcommon::AGENT_NOT_PROVISIONED;
    }
    if (!UsesFullVerdictRule(inputs) || !inputs.connectionSucceeded ||
        inputs.moduleHealth == healthcommon::HEALTH_BAD) {
        return healthcommon::HEALTH_BAD;
    }
    // Patch trouble lowers the verdict to HEALTH_POOR at worst, even when patchHealth is
    // HEALTH_BAD.
    if (inputs.patchEnabled && inputs.patchHealth != healthcommon::HEALTH_GOOD) {
        return healthcommon::HEALTH_POOR;
    }
    return inputs.moduleHealth;
}

}  // namespace localhealthcheck
