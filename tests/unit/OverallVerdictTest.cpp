/*
 * Checks how the health of single modules and a few facts about the agent become one verdict.
 * Module data is condensed first, once from maps built by hand and once from a scratch Config.db
 * opened through OpenConfigDb. The last test then gives the same inputs to DeriveOverallVerdict
 * and UsesFullVerdictRule, so that a verdict and the rule it came from are pinned together. The
 * tables carry a name per row, which is printed when an expectation on that row fails.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "OverallVerdict.h"
#include "dbsqlstorage/ConfigDb.h"
#include "healthcommon/TimeUtils.h"
#include "support/ConfigDbBuilder.h"
#include "support/ScratchDir.h"
#include "vagent/common/SqlStorage.h"

namespace hc = localhealthcheck::healthcommon;
using localhealthcheck::CondenseModuleHealth;
using localhealthcheck::DeriveOverallVerdict;
using localhealthcheck::OverallVerdictInputs;
using localhealthcheck::UsesFullVerdictRule;
using localhealthcheck::modules::ModuleHealthData;

namespace {

// The name goes into the data only. The map key is chosen by the caller, which is why the tables
// below write each name twice.
ModuleHealthData Module(const std::string& name, bool enabled, hc::HealthStatus status) {
    ModuleHealthData data(name);
    data.SetEnabled(enabled);
    data.SetHealthStatus(status);
    return data;
}

}  // namespace

TEST(CalculateModuleHealth, CondensesTheEnabledModules) {
    // Only enabled modules are counted, and only BAD weighs against the verdict. No bad one gives
    // GOOD, some bad give POOR, all bad give BAD. VM good with PC bad is one of two, so POOR. VM
    // bad with PC disabled is one of one, so BAD. With nothing enabled the verdict is GOOD, even
    // if a disabled module is bad.
    const struct {
        const char* name;
        std::unordered_map<std::string, ModuleHealthData> modules;
        hc::HealthStatus verdict;
    } cases[] = {
        {"empty map", {}, hc::HEALTH_GOOD},
        {"none enabled, one of them bad", {{"VM", Module("VM", false, hc::HEALTH_BAD)}}, hc::HEALTH_GOOD},
        {"all enabled good",
         {{"VM", Module("VM", true, hc::HEALTH_GOOD)}, {"PC", Module("PC", true, hc::HEALTH_GOOD)}},
         hc::HEALTH_GOOD},
        {"one of two bad",
         {{"VM", Module("VM", true, hc::HEALTH_GOOD)}, {"PC", Module("PC", true, hc::HEALTH_BAD)}},
         hc::HEALTH_POOR},
        {"both bad",
         {{"VM", Module("VM", true, hc::HEALTH_BAD)}, {"PC", Module("PC", true, hc::HEALTH_BAD)}},
         hc::HEALTH_BAD},
        {"the only enabled one bad, a disabled one good",
         {{"VM", Module("VM", true, hc::HEALTH_BAD)}, {"PC", Module("PC", false, hc::HEALTH_GOOD)}},
         hc::HEALTH_BAD},
        {"poor counts as not bad",
         {{"VM", Module("VM", true, hc::HEALTH_POOR)}, {"PC", Module("PC", true, hc::HEALTH_POOR)}},
         hc::HEALTH_GOOD},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CondenseModuleHealth(c.modules), c.verdict) << c.name;
    }
}

TEST(CalculateModuleHealth, ReadsTheModuleChecksMap) {
    const testsupport::ScratchDir directory;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    testsupport::ManifestRow vm;
    // The stamp comes from the clock at run time, so the scan is equally recent whenever the test
    // is run.
    vm.lastEventScan = hc::GetDateTimeInUtc(now);
    // A copy of the first row, so the two differ in manifest type and state alone.
    testsupport::ManifestRow sca = vm;
    sca.manifestType = 5;
    sca.currentState = 11;
    // The builder is a temporary and is destroyed at the end of this statement, before
    // OpenConfigDb opens the directory.
    testsupport::ConfigDbBuilder(directory.Sub("Config.db")).AddManifest(vm).AddManifest(sca);
    const auto storage = localhealthcheck::dbsqlstorage::OpenConfigDb(directory.Path());
    const localhealthcheck::modules::ModuleChecks checks(*storage);
    // By the table above, POOR needs a mix: at least one enabled module that is bad and at least
    // one that is not. A result read from just one of the two rows could not give it.
    EXPECT_EQ(CalculateModuleHealth(checks), hc::HEALTH_POOR);
}

TEST(OverallVerdict, FollowsTheDecisionTable) {
    // The rows follow the order of the decision. A missing provisioning wins over all else, then
    // any state other than exactly "Running" gives BAD, then a failed connection gives BAD. Only
    // after that do the modules count, and patch health last. A patch result is ignored while
    // patch is off: good modules with a bad patch stay GOOD. With patch on, anything but GOOD, a
    // tool error included, lowers good modules to POOR.
    const struct {
        const char* name;
        OverallVerdictInputs inputs;
        hc::HealthStatus verdict;
        bool fullRule;
    } cases[] = {
        {"not provisioned beats everything",
         {false, "Running", true, hc::HEALTH_GOOD, false, hc::HEALTH_GOOD},
         hc::AGENT_NOT_PROVISIONED,
         false},
        {"not provisioned and not running",
         {false, "Not Running", false, hc::HEALTH_BAD, true, hc::HEALTH_BAD},
         hc::AGENT_NOT_PROVISIONED,
         false},
        {"not running", {true, "Not Running", true, hc::HEALTH_GOOD, false, hc::HEALTH_GOOD}, hc::HEALTH_BAD, false},
        {"running with a trailing blank",
         {true, "Running ", true, hc::HEALTH_GOOD, false, hc::HEALTH_GOOD},
         hc::HEALTH_BAD,
         false},
        {"running in lower case",
         {true, "running", true, hc::HEALTH_GOOD, false, hc::HEALTH_GOOD},
         hc::HEALTH_BAD,
         false},
        {"connection failed", {true, "Running", false, hc::HEALTH_GOOD, false, hc::HEALTH_GOOD}, hc::HEALTH_BAD, true},
        {"modules bad", {true, "Running", true, hc::HEALTH_BAD, true, hc::HEALTH_GOOD}, hc::HEALTH_BAD, true},
        {"modules good, patch off",
         {true, "Running", true, hc::HEALTH_GOOD, false, hc::HEALTH_BAD},
         hc::HEALTH_GOOD,
         true},
        {"modules poor, patch off",
         {true, "Running", true, hc::HEALTH_POOR, false, hc::HEALTH_BAD},
         hc::HEALTH_POOR,
         true},
        {"modules good, patch good",
         {true, "Running", true, hc::HEALTH_GOOD, true, hc::HEALTH_GOOD},
         hc::HEALTH_GOOD,
         true},
        {"modules poor, patch good",
         {true, "Running", true, hc::HEALTH_POOR, true, hc::HEALTH_GOOD},
         hc::HEALTH_POOR,
         true},
        {"modules good, patch bad",
         {true, "Running", true, hc::HEALTH_GOOD, true, hc::HEALTH_BAD},
         hc::HEALTH_POOR,
         true},
        {"modules good, patch poor",
         {true, "Running", true, hc::HEALTH_GOOD, true, hc::HEALTH_POOR},
         hc::HEALTH_POOR,
         true},
        {"modules good, patch tool error",
         {true, "Running", true, hc::HEALTH_GOOD, true, hc::TOOL_ERROR},
         hc::HEALTH_POOR,
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeriveOverallVerdict(c.inputs), c.verdict) << c.name;
        // A stopped agent and a failed connection both end in BAD, and only this flag tells them
        // apart: it is false for the first and true for the second.
        EXPECT_EQ(UsesFullVerdictRule(c.inputs), c.fullRule) << c.name;
    }
}
