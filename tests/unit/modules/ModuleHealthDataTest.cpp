/*
 * Pins the starting values of a module record: naming one sets just the name and leaves it
 * disabled, with zero numbers, empty texts and good health, so a record that is never filled in
 * reads as healthy, and default construction leaves even the name empty.
 */
#include <gtest/gtest.h>

#include "connectivity/CapiDetailsChecks.h"
#include "modules/ModuleChecks.h"
#include "modules/ModuleHealthData.h"

using localhealthcheck::healthcommon::HEALTH_GOOD;
using localhealthcheck::modules::ModuleHealthData;

TEST(ModuleHealthData, DefaultsAndNamedConstruction) {
    const ModuleHealthData named("VM");
    EXPECT_EQ(named.GetName(), "VM");
    EXPECT_FALSE(named.IsEnabled());
    EXPECT_EQ(named.GetManifestID(), "");
    EXPECT_EQ(named.GetState(), 0u);
    EXPECT_EQ(named.GetScanInterval(), 0);
    EXPECT_EQ(named.GetLastScanTime(), "");
    EXPECT_EQ(named.GetLastUploadTime(), "");
    EXPECT_EQ(named.GetDeltaGUID(), "");
    EXPECT_EQ(named.GetSnapshotID(), "");
    EXPECT_EQ(named.GetSnapshotHash(), 0u);
    EXPECT_EQ(named.GetNextScanTime(), "");
    EXPECT_EQ(named.GetStatusString(), "");
    EXPECT_EQ(named.GetHealthStatus(), HEALTH_GOOD);
    EXPECT_EQ(ModuleHealthData().GetName(), "");
}
