/*
 * Tests the reading of settings group 209 into five text values. The constructor does the reading,
 * so values and errors are there as soon as the object exists, and ProcessInfo can read again
 * later. Each test writes a small database, opens it and looks at the result. A group without rows
 * becomes an entry in the error list, while a failing query comes out as an exception.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connectivity/CapiDetailsChecks.h"
#include "dbsqlstorage/ConfigDb.h"
#include "support/ConfigDbBuilder.h"
#include "support/LogCapture.h"
#include "support/ScratchDir.h"
#include "vagent/common/SqlStorage.h"

using localhealthcheck::connectivity::CapiDetailsChecks;
using localhealthcheck::dbsqlstorage::OpenConfigDb;

namespace {

// Uses EXPECT so that one run reports all the values that are not empty.
void ExpectAllEmpty(const CapiDetailsChecks& capi) {
    EXPECT_EQ(capi.GetCapiInterval(), "");
    EXPECT_EQ(capi.GetLastCapi(), "");
    EXPECT_EQ(capi.GetLastCapiErrorCode(), "");
    EXPECT_EQ(capi.GetLastHttpCode(), "");
    EXPECT_EQ(capi.GetCapiSequenceRetry(), "");
}

}  // namespace

TEST(CapiDetailsChecks, CopiesTheGroupValuesAsStored) {
    const testsupport::ScratchDir directory;
    // The builder is a temporary that ends with this statement, before the database is opened.
    // Items 1, 3, 4, 5 and 6 are taken; 2 and 7 are passed over, and group 210 must not replace
    // item 5. The space and zero in " 0200" show that values are neither trimmed nor converted to
    // numbers.
    testsupport::ConfigDbBuilder(directory.Sub("Config.db"))
        .AddSetting(209, 1, "3600")
        .AddSetting(209, 2, "ignored")
        .AddSetting(209, 3, "2024-05-01T09:15:02Z")
        .AddSetting(209, 4, "first")
        .AddSetting(209, 5, " 0200")
        .AddSetting(209, 6, "2")
        .AddSetting(209, 7, "ignored too")
        .AddSetting(209, 4, "0")
        .AddSetting(210, 5, "other group");
    const auto storage = OpenConfigDb(directory.Path());
    const CapiDetailsChecks capi(*storage);
    EXPECT_EQ(capi.GetCapiInterval(), "3600");
    EXPECT_EQ(capi.GetLastCapi(), "2024-05-01T09:15:02Z");
    EXPECT_EQ(capi.GetLastCapiErrorCode(), "0");  // the later row wins
    EXPECT_EQ(capi.GetLastHttpCode(), " 0200");
    EXPECT_EQ(capi.GetCapiSequenceRetry(), "2");
    EXPECT_TRUE(capi.GetErrorMsgs().empty());
}

TEST(CapiDetailsChecks, GroupWithOnlyIgnoredItemsIsNotAnError) {
    const testsupport::ScratchDir directory;
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would become item 1 and its text would turn up as
    // the interval.
    testsupport::ConfigDbBuilder(directory.Sub("Config.db"))
        .AddSetting(209, 2, "x")
        .AddSetting(209, 4294967297, "item beyond int");
    const auto storage = OpenConfigDb(directory.Path());
    const CapiDetailsChecks capi(*storage);
    ExpectAllEmpty(capi);
    // The group has rows, so the read counts as successful although no value was set.
    EXPECT_TRUE(capi.GetErrorMsgs().empty());
}

TEST(CapiDetailsChecks, MissingGroupIsReportedOncePerRead) {
    const testsupport::ScratchDir directory;
    // A row in another group: the table has content, and just the wanted group is missing.
    testsupport::ConfigDbBuilder(directory.Sub("Config.db")).AddSetting(1, 3, "agent");
    const auto storage = OpenConfigDb(directory.Path());
    // Must exist before the object under test, whose constructor already writes the log lines
    // checked below.
    const testsupport::LogCapture log;
    CapiDetailsChecks capi(*storage);
    ExpectAllEmpty(capi);
    // Stops the test before the first element is used when the list is empty.
    ASSERT_EQ(capi.GetErrorMsgs().size(), 1u);
    const auto& error = capi.GetErrorMsgs()[0];
    EXPECT_EQ(error.GetErrorCode(), localhealthcheck::healthcommon::DB_READ_FAILED);
    EXPECT_EQ(error.GetSeverity(), localhealthcheck::healthcommon::MEDIUM);
    EXPECT_EQ(error.GetErrorDescription(), "could not retrive CAPI Details info from settings");
    EXPECT_EQ(error.GetDiagnosticChecks(), "CAPIDetailsChecks:DB read failed");
    EXPECT_EQ(log.Lines(6), (std::vector<std::string>{"Settings: Read 0 records from DB",
                                                      "could not retrive CAPI Details info from settings"}));

    // Returns true even though the group is still missing. Errors are added to the list and not
    // cleared, so a second read takes it from one entry to two.
    EXPECT_TRUE(capi.ProcessInfo());
    EXPECT_EQ(capi.GetErrorMsgs().size(), 2u);
}

TEST(CapiDetailsChecks, ReadFailuresLeaveTheConstructor) {
    const testsupport::ScratchDir directory;
    testsupport::ConfigDbBuilder(directory.Sub("Config.db")).Execute("DROP TABLE Settings");
    const auto storage = OpenConfigDb(directory.Path());
    // The braces matter: with parentheses the statement would declare a pointer named storage
    // instead of constructing the object.
    EXPECT_THROW(CapiDetailsChecks{*storage}, std::exception);
}
