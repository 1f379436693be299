/*
 * Pins the values that the report's data records hold before a check has filled them, and how two
 * memory sizes are turned into whole numbers. The first test reads default-built records and then
 * two built with explicit values; the second stores doubles through the setters and reads integers
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "macos/AgentActiveData.h"
#include "macos/AgentRegistrationData.h"
#include "macos/BasicChecks.h"
#include "macos/CertData.h"
#include "macos/GeneralChecksData.h"

using namespace localhealthcheck::corehealth;

TEST(CoreRecords, StartWithTheirPlaceholders) {
    const AgentRegistrationData registration;
    // Taking these addresses compiles because the getters return references.
    for (const std::string* field :
         {&registration.GetActivationId(), &registration.GetCustomerId(), &registration.GetAgentId(),
          &registration.GetLogLevel(), &registration.GetProviderName(), &registration.GetConfigDbUuid()}) {
        EXPECT_EQ(*field, "NA");
    }
    EXPECT_FALSE(registration.GetProvisioned());

    const GeneralChecksData general;
    EXPECT_EQ(general.GetVersion(), "NA");
    EXPECT_EQ(general.GetTimestamp(), "0000-00-00T00:00:00Z");
    EXPECT_EQ(general.GetSystemTime(), "0000-00-00T00:00:00Z");
    EXPECT_EQ(general.GetLocalTime(), "0000-00-00T00:00:00Z");
    EXPECT_EQ(general.GetDiskSpace(), 0u);
    EXPECT_EQ(general.GetSchemaVersion(), 0.0F);
    EXPECT_EQ(general.GetToolVersion(), 1.0F);
    EXPECT_EQ(general.GetCpuUsage(), 0.0);
    EXPECT_EQ(general.GetVsz(), 0);
    EXPECT_EQ(general.GetRss(), 0);

    const CertData cert;
    EXPECT_EQ(cert.GetIssuer(), "NA");
    EXPECT_FALSE(cert.GetInstalled());
    EXPECT_EQ(cert.GetExpiryDate(), "NA");
    // A record that was never filled reads as expired, the same flag ParseCertificate gives when
    // it finds no certificate.
    EXPECT_TRUE(cert.GetExpired());

    const CertData read("/CN=Example CA", true, "Jan  5 12:00:00 2030 GMT", false);
    EXPECT_EQ(read.GetIssuer(), "/CN=Example CA");
    EXPECT_TRUE(read.GetInstalled());
    EXPECT_EQ(read.GetExpiryDate(), "Jan  5 12:00:00 2030 GMT");
    EXPECT_FALSE(read.GetExpired());

    const AgentActiveData active("Installed", "vexlor-cloud-agent", "Not Running");
    EXPECT_EQ(active.GetSoftwareInstalled(), "Installed");
    EXPECT_EQ(active.GetServiceName(), "vexlor-cloud-agent");
    EXPECT_EQ(active.IsRunning(), "Not Running");
}

TEST(CoreRecords, MemorySizesAreTruncatedTowardZero) {
    // Truncation drops the fraction, so -1.5 gives -1 where rounding down would give -2. NaN and
    // values outside int64_t need handling of their own, as a plain cast of them is undefined: NaN
    // becomes 0 and 1e300 the largest int64_t.
    const struct {
        double stored;
        int64_t reported;
    } cases[] = {
        {1023.99, 1023},
        {-1.5, -1},
        {12.9, 12},
        {100.0, 100},
        {std::nan(""), 0},
        {1e300, std::numeric_limits<int64_t>::max()},
        {-1e300, std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        GeneralChecksData general;
        general.SetVsz(c.stored);
        general.SetRss(c.stored);
        EXPECT_EQ(general.GetVsz(), c.reported) << c.stored;
        EXPECT_EQ(general.GetRss(), c.reported) << c.stored;
    }
}
