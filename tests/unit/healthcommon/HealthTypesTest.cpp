/*
 * Pins the texts given for severity, health status, event state and manifest type, also for
 * numbers cast in from outside the named values, and the fields an ErrorContext returns however it
 * was filled. Texts are compared letter for letter, spelling included, so a changed text needs a
 * changed expectation.
 */
#include <gtest/gtest.h>

#include "healthcommon/ErrorContext.h"
#include "healthcommon/HealthTypes.h"

namespace hc = localhealthcheck::healthcommon;

TEST(HealthTypes, TextsIncludingOutOfRangeNumbers) {
    // 4 and -1 both fall back to the text of LOW.
    EXPECT_EQ(hc::GetSeverityString(static_cast<hc::HealthSeverity>(4)), "LOW");
    EXPECT_EQ(hc::GetSeverityString(static_cast<hc::HealthSeverity>(-1)), "LOW");
    EXPECT_EQ(hc::GetSeverityString(hc::FATAL), "FATAL");
    EXPECT_EQ(hc::GetHealthStatusString(static_cast<hc::HealthStatus>(7)), "Health BAD");
    EXPECT_EQ(hc::GetHealthStatusString(hc::TOOL_ERROR), "Error in Tool for retriving health data");
    EXPECT_EQ(hc::GetStatusString(static_cast<hc::ManifestEventState>(5)), "Inavalid event for scanning");
    // 5 and 12 are invalid but 11 has a text of its own, so the valid numbers have a gap and a
    // plain upper bound would not do.
    EXPECT_EQ(hc::GetStatusString(static_cast<hc::ManifestEventState>(12)), "Inavalid event for scanning");
    EXPECT_EQ(hc::GetStatusString(static_cast<hc::ManifestEventState>(11)), "Scan event is not applicable");
    EXPECT_EQ(hc::GetManifestType(static_cast<hc::ManifestType>(9)), "INVALID");
    EXPECT_EQ(hc::GetManifestType(static_cast<hc::ManifestType>(18)), "INVALID");
    EXPECT_EQ(hc::GetManifestType(static_cast<hc::ManifestType>(17)), "SWCA_SCAN");
}

TEST(ErrorContext, DefaultAndSetup) {
    const hc::ErrorContext empty;
    EXPECT_EQ(empty.GetErrorCode(), 0);
    EXPECT_EQ(empty.GetSeverity(), hc::LOW);
    EXPECT_TRUE(empty.GetErrorDescription().empty());
    const hc::ErrorContext error(hc::BACKEND_CONNECTION_FAILED, hc::MEDIUM, "what", "where");
    EXPECT_EQ(error.GetErrorCode(), 19);
    EXPECT_EQ(error.GetSeverity(), hc::MEDIUM);
    EXPECT_EQ(error.GetErrorDescription(), "what");
    EXPECT_EQ(error.GetDiagnosticChecks(), "where");
    // SetupErrorContext replaces all four fields, on a default record as on a filled one.
    for (hc::ErrorContext record : {empty, error}) {
        // The empty last argument must overwrite the filled record's "where", not leave it
        // standing.
        record.SetupErrorContext(hc::CONFIG_DB_COPY_FAILED, hc::FATAL, "copy failed", "");
        EXPECT_EQ(record.GetErrorCode(), hc::CONFIG_DB_COPY_FAILED);
        EXPECT_EQ(record.GetSeverity(), hc::FATAL);
        EXPECT_EQ(record.GetErrorDescription(), "copy failed");
        EXPECT_EQ(record.GetDiagnosticChecks(), "");
    }
}
