/*
 * Drives the macOS patch health check against a scratch directory tree, a Config.db written for
 * the case at hand and libraries signed with certificates made during the test. The fixture's
 * Check writes and opens the database and wires a new check to data_, where a run leaves its
 * enabled flag, status, errors and signature results. Tests call RunChecks or a single step, then
 * compare the return value, data_ and the captured log. Several tests compare whole log lines in
 * order, so rewording a message in the check means changing it here too. The folder's age has to
 * be set after its files are written.
 */
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include <ctime>
#include <functional>
#include <memory>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "dbsqlstorage/ConfigDb.h"
#include "modules/macos/patch/PatchHealthCheck.h"
#include "modules/macos/patch/PatchHealthData.h"
#include "platform/standins/CmsCodeSigning.h"
#include "support/ConfigDbBuilder.h"
#include "support/LogCapture.h"
#include "support/ScratchDir.h"
#include "support/TestPki.h"
#include "vagent/common/SqlStorage.h"

namespace hc = localhealthcheck::healthcommon;
using localhealthcheck::dbsqlstorage::OpenConfigDb;
using localhealthcheck::modules::macos::patch::PATCH_PREREQUISITE_DIR;
using localhealthcheck::modules::macos::patch::PatchHealthCheck;
using localhealthcheck::modules::macos::patch::PatchHealthData;
using testsupport::LogCapture;
using testsupport::ScratchDir;

namespace {

// These select the lines that LogCapture::Lines returns, so a message logged at another priority
// fails a test even when its text is right.
constexpr int PRIO_ERROR = 3;
constexpr int PRIO_WARNING = 4;
constexpr int PRIO_INFORMATION = 6;
constexpr long DAY = 86400;
// Compared in full with the descriptions stored in the error records, not with log lines, which
// are worded differently.
const char* const NOT_ENABLED = "Patch module is not enabled: configuration is missing or disabled.";
const char* const OUTDATED = "Patch catalog is not up to date: the catalog has not been modified.";
const char* const UNSIGNED = "Patch catalog libraries are not validated: code signature verification failed.";

// Takes fractional and negative offsets; a negative one puts the time in the future. The ASSERT
// leaves just this helper when utimes fails, so the calling test runs on with the old time and its
// later expectations fail as well.
void SetModifiedSecondsAgo(const std::string& path, double secondsAgo) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const double when = static_cast<double>(now.tv_sec) - secondsAgo;
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    // Keeping the current microseconds makes the age exactly secondsAgo at this moment. It then
    // grows until the check reads it, so a folder set to 15.0 days is never seen as slightly
    // younger than 15 days, which the boundary cases rely on.
    times[0].tv_usec = times[1].tv_usec = now.tv_usec;
    ASSERT_EQ(0, ::utimes(path.c_str(), times)) << path;
}

// Keeps the order in which the errors were recorded, so comparing the result with an expected list
// also pins the order of the checks.
std::vector<hc::HealthErrorCode> Codes(const PatchHealthData& data) {
    std::vector<hc::HealthErrorCode> codes;
    for (const hc::ErrorContext& error : data.GetErrors()) {
        codes.push_back(error.GetErrorCode());
    }
    return codes;
}

// Members are built in declaration order: dir_ has to exist before the anchor file is written, and
// ca_ before it is turned into PEM for signing_. Destruction runs the other way, so check_ goes
// before the storage, data and signing objects it was given.
class PatchHealthCheckTest : public ::testing::Test {
protected:
    PatchHealthCheckTest()
        : ca_(testpki::MakeRootCa("Test Code Signing Root")),
          signing_(dir_.WriteFile("etc/anchors.pem", testpki::ToPem(ca_))),
          catalog_(dir_ / "Data/patchmanagement/prerequisite"),
          data_("Patch Management") {
        testpki::CertificateOptions team;
        // The organisational unit stands for the team, and the signature check accepts libraries
        // signed under this one. Another value here would turn the signed cases into signature
        // failures.
        team.units = {"TX4KD9WM2P"};
        signer_ = testpki::MakeCertificate(&ca_, team);
    }

    // A Config.db holding the given values for group 8, item 1, and a check on it.
    PatchHealthCheck& Check(const std::vector<std::string>& enabledValues) {
        {
            // The inner block ends the builder's life before OpenConfigDb opens the same file.
            testsupport::ConfigDbBuilder builder(dir_ / "Config.db");
            // Decoy rows: the same group with another item, and another group with the same item,
            // both holding 1. A lookup that ignored either number would find a row in the "no row"
            // case and report the module as enabled.
            builder.AddSetting(8, 2, "1").AddSetting(9, 1, "1");
            for (const std::string& value : enabledValues) {
                builder.AddSetting(8, 1, value);
            }
        }
        storage_ = OpenConfigDb(dir_.Path());
        // Replacing check_ destroys the check from the previous call, so a reference returned
        // earlier must not be used after calling Check again.
        check_ = std::make_unique<PatchHealthCheck>(*storage_, data_, signing_, catalog_);
        return *check_;
    }

    // Writes a file into the catalog folder and, if asked, a detached signature next to it. Both
    // writes change the folder's modification time, so SetModifiedSecondsAgo has to come
    // afterwards.
    std::string Library(const std::string& name, bool sign) {
        const std::string path = dir_.WriteFile("Data/patchmanagement/prerequisite/" + name, "code of " + name);
        if (sign) {
            testpki::SignDetached(path, signer_);
        }
        return path;
    }

    ScratchDir dir_;
    testpki::Identity ca_;
    testpki::Identity signer_;
    platform::CmsCodeSigning signing_;
    std::string catalog_;
    PatchHealthData data_;
    std::unique_ptr<vagent::common::SqlStorage> storage_;
    std::unique_ptr<PatchHealthCheck> check_;
};

// A single row other than 1 disables the module, wherever it stands: "1 then 0" fails although its
// first row is 1. The comparison is exact, so "1 " with a trailing blank and "true" count as
// disabled. Finding no row is logged as an error, while a disabling value is just a warning.
TEST_F(PatchHealthCheckTest, EnabledOnlyWhenEveryRowIsExactlyOne) {
    struct Case {
        const char* name;
        std::vector<std::string> values;
        bool enabled;
        int priority;
        std::string line;
    };
    const Case cases[] = {
        {"one row of 1", {"1"}, true, 0, ""},
        {"two rows of 1", {"1", "1"}, true, 0, ""},
        {"no row", {}, false, PRIO_ERROR, "[Patch Health Check]: No patch module settings found in DB."},
        {"1 then 0", {"1", "0"}, false, PRIO_WARNING, "[Patch Health Check]: Patch module disabled in DB."},
        {"trailing blank", {"1 "}, false, PRIO_WARNING, "[Patch Health Check]: Patch module disabled in DB."},
        {"empty", {""}, false, PRIO_WARNING, "[Patch Health Check]: Patch module disabled in DB."},
        {"true", {"true"}, false, PRIO_WARNING, "[Patch Health Check]: Patch module disabled in DB."},
    };
    for (const Case& c : cases) {
        LogCapture log;
        PatchHealthCheck& check = Check(c.values);
        EXPECT_EQ(c.enabled, check.CheckPatchModuleEnabled()) << c.name;
        EXPECT_EQ(c.enabled, check.IsModuleEnabled()) << c.name;
        // The enabled cases carry an empty line and priority 0 as fillers, so their log is not
        // compared.
        if (!c.line.empty()) {
            EXPECT_EQ(std::vector<std::string>{c.line}, log.Lines(c.priority)) << c.name;
        }
    }
}

TEST_F(PatchHealthCheckTest, DatabaseProblemsCountAsNotEnabled) {
    PatchHealthCheck& check = Check({"1"});
    // The storage is closed before the table is dropped and opened again afterwards. check was
    // made on the old storage, hence the second check, broken, on the new one.
    storage_.reset();
    testsupport::ConfigDbBuilder(dir_ / "Config.db").Execute("DROP TABLE Settings");
    storage_ = OpenConfigDb(dir_.Path());
    PatchHealthCheck broken(*storage_, data_, signing_, catalog_);
    LogCapture log;
    EXPECT_FALSE(broken.CheckPatchModuleEnabled());
    const std::vector<std::string> errors = log.Lines(PRIO_ERROR);
    ASSERT_FALSE(errors.empty());
    // find returning 0 means the line starts with this text. The rest is the exception's own
    // message, which is left open.
    EXPECT_EQ(0u, errors.back().find("[Patch Health Check] Exception occurred while fetching data from the database: "))
        << errors.back();
    EXPECT_FALSE(check.IsModuleEnabled());
}

// Pins three bands: under 15 days is fresh, from 15 up to 30 days is stale but keeps HEALTH_GOOD,
// and from 30 days on is outdated and sets HEALTH_BAD. Both limits belong to the worse band. A
// time in the future gives a negative age and counts as fresh; its expected line stops after the
// minus sign, so the digits are left open.
TEST_F(PatchHealthCheckTest, CatalogAgeBands) {
    struct Case {
        const char* name;
        double daysAgo;
        bool fresh;
        hc::HealthStatus status;
        int priority;
        std::string line;
    };
    const Case cases[] = {
        {"14.9 days", 14.9, true, hc::HEALTH_GOOD, PRIO_INFORMATION,
         "[Patch Health Check] Catalog is up to date (14.9 days old)"},
        {"15 days", 15.0, false, hc::HEALTH_GOOD, PRIO_WARNING, "[Patch Health Check] Catalog is STALE (15 days old)"},
        {"29.5 days", 29.5, false, hc::HEALTH_GOOD, PRIO_WARNING,
         "[Patch Health Check] Catalog is STALE (29.5 days old)"},
        {"30 days", 30.0, false, hc::HEALTH_BAD, PRIO_WARNING,
         "[Patch Health Check] Catalog is OUTDATED (30 days old)"},
        {"two years", 730.0, false, hc::HEALTH_BAD, PRIO_WARNING,
         "[Patch Health Check] Catalog is OUTDATED (730 days old)"},
        {"modified tomorrow", -1.0, true, hc::HEALTH_GOOD, PRIO_INFORMATION,
         "[Patch Health Check] Catalog is up to date (-"},
    };
    dir_.MakeDir("Data/patchmanagement/prerequisite");
    for (const Case& c : cases) {
        // A new data object per case keeps HEALTH_BAD from one age out of the next. Check is
        // called for the storage it opens, while ageCheck writes to this object. The call on check
        // below writes to data_ instead, so the status compared here comes from
        // IsCatalogFolderModified alone.
        PatchHealthData data("Patch Management");
        PatchHealthCheck& check = Check({"1"});
        PatchHealthCheck ageCheck(*storage_, data, signing_, catalog_);
        SetModifiedSecondsAgo(catalog_, c.daysAgo * DAY);
        LogCapture log;
        EXPECT_EQ(c.fresh, ageCheck.IsCatalogFolderModified(catalog_)) << c.name;
        EXPECT_EQ(c.fresh, check.CheckPatchCatalogUpdated(catalog_)) << c.name;
        EXPECT_EQ(c.status, data.GetHealthStatus()) << c.name;
        const std::vector<std::string> lines = log.Lines(c.priority);
        ASSERT_FALSE(lines.empty()) << c.name;
        // Both calls above log, so just the first line is compared, and as a prefix.
        EXPECT_EQ(0u, lines[0].find(c.line)) << c.name << ": " << lines[0];
    }
}

// The freshness step by itself reports a missing folder as not modified and logs two errors but
// leaves the status good. A full run on a missing folder does end in HEALTH_BAD, as
// VerdictsOfRunChecks shows.
TEST_F(PatchHealthCheckTest, MissingCatalogFolderLeavesTheStatus) {
    PatchHealthCheck& check = Check({"1"});
    LogCapture log;
    EXPECT_FALSE(check.IsCatalogFolderModified(catalog_));
    EXPECT_EQ(hc::HEALTH_GOOD, data_.GetHealthStatus());
    EXPECT_EQ((std::vector<std::string>{"[Patch Health Check]: Patch Catalog folder path is not exist: " + catalog_,
                                        "[Patch Health Check]: Patch catalog folder not examined: " + catalog_ +
                                            ": No such file or directory"}),
              log.Lines(PRIO_ERROR));
}

// Two steps of RunChecks look at the folder, and each logs its own reason when it can't. A plain
// file in the folder's place still has a modification time, so the freshness step succeeds there
// and one line remains. The lower-case "not a directory" belongs to that case; the capitalised
// text is the system's message for a path that runs through a file.
TEST_F(PatchHealthCheckTest, TheLogSaysWhyTheCatalogFolderWasNotExamined) {
    struct Case {
        const char* name;
        std::function<void()> layout;
        const char* why;
        // Signed, to match the difference type that std::count returns.
        long lines;  // the freshness check examines a file in the folder's place, the signature check does not
    };
    const std::string parent = dir_ / "Data/patchmanagement";
    const Case cases[] = {
        {"missing", [] {}, "No such file or directory", 2},
        {"a file in its place", [&] { dir_.WriteFile("Data/patchmanagement/prerequisite", "x"); }, "not a directory",
         1},
        {"a link to itself", [&] { ASSERT_EQ(0, ::symlink(catalog_.c_str(), catalog_.c_str())); },
         "Too many levels of symbolic links", 2},
        {"a file on the way", [&] { dir_.WriteFile("Data/patchmanagement", "x"); }, "Not a directory", 2},
    };
    for (const Case& c : cases) {
        // Removes what the previous case left, whether a folder tree or the plain file of the last
        // case.
        if (Poco::File(parent).exists()) {
            Poco::File(parent).remove(true);
        }
        dir_.MakeDir("Data");
        // That layout writes a file under this very name, which would fail if a directory were
        // already there.
        if (std::string(c.name) != "a file on the way") {
            dir_.MakeDir("Data/patchmanagement");
        }
        c.layout();
        PatchHealthCheck& check = Check({"1"});
        LogCapture log;
        EXPECT_TRUE(check.RunChecks() == false) << c.name;
        const std::string line = "[Patch Health Check]: Patch catalog folder not examined: " + catalog_ + ": " + c.why;
        const std::vector<std::string> lines = log.Lines(PRIO_ERROR);
        EXPECT_EQ(c.lines, std::count(lines.begin(), lines.end(), line))
            << c.name << ": once for each check that could not examine the folder\n"
            << ::testing::PrintToString(lines);
    }
}

// Ties together the return value, status, errors and number of signature results. In each case the
// result is true exactly when the status is HEALTH_GOOD. An error record alone doesn't fail a run:
// at 20 days the outdated error is recorded and RunChecks still returns true, while at 31 days it
// returns false.
TEST_F(PatchHealthCheckTest, VerdictsOfRunChecks) {
    struct Case {
        const char* name;
        std::vector<std::string> enabled;
        std::function<void()> layout;
        double catalogDaysAgo;
        bool result;
        hc::HealthStatus status;
        std::vector<hc::HealthErrorCode> errors;
        // Counts the libraries examined, passed or failed. Three libraries with the middle one
        // unsigned give 3, so checking goes on after a failure; readme.txt and the signature files
        // aren't counted.
        std::size_t signatureResults;
    };
    const Case cases[] = {
        {"fresh and signed",
         {"1"},
         [&] { Library("a.dylib", true), Library("B.bundle", true); },
         2,
         true,
         hc::HEALTH_GOOD,
         {},
         2},
        {"fresh and nothing to check", {"1"}, [&] { Library("readme.txt", false); }, 2, true, hc::HEALTH_GOOD, {}, 0},
        {"stale and signed",
         {"1"},
         [&] { Library("a.dylib", true); },
         20,
         true,
         hc::HEALTH_GOOD,
         {hc::PATCH_CATALOG_OUTDATED},
         1},
        {"outdated and signed",
         {"1"},
         [&] { Library("a.dylib", true); },
         31,
         false,
         hc::HEALTH_BAD,
         {hc::PATCH_CATALOG_OUTDATED},
         1},
        {"one unsigned among signed",
         {"1"},
         [&] { Library("a.dylib", true), Library("b.dylib", false), Library("c.dylib", true); },
         2,
         false,
         hc::HEALTH_BAD,
         {hc::CODE_SIGNATURE_INVALID},
         3},
        {"stale and unsigned",
         {"1"},
         [&] { Library("b.dylib", false); },
         20,
         false,
         hc::HEALTH_BAD,
         {hc::PATCH_CATALOG_OUTDATED, hc::CODE_SIGNATURE_INVALID},
         1},
        {"folder missing",
         {"1"},
         nullptr,
         0,
         false,
         hc::HEALTH_BAD,
         {hc::PATCH_CATALOG_OUTDATED, hc::CODE_SIGNATURE_INVALID},
         0},
        {"not enabled",
         {"0"},
         [&] { Library("a.dylib", false); },
         2,
         false,
         hc::HEALTH_BAD,
         {hc::PATCH_MODULE_NOT_ENABLED},
         0},
        {"no setting",
         {},
         [&] { Library("a.dylib", false); },
         2,
         false,
         hc::HEALTH_BAD,
         {hc::PATCH_MODULE_NOT_ENABLED},
         0},
    };
    for (const Case& c : cases) {
        if (Poco::File(catalog_).exists()) {
            Poco::File(catalog_).remove(true);
        }
        // The "folder missing" case has a null layout, so no folder is created and there is no
        // time to set; its age of 0 goes unused.
        if (c.layout) {
            c.layout();
            SetModifiedSecondsAgo(catalog_, c.catalogDaysAgo * DAY);
        }
        // Errors and status would otherwise carry over from the previous case.
        data_ = PatchHealthData("Patch Management");
        LogCapture log;
        PatchHealthCheck& check = Check(c.enabled);
        EXPECT_EQ(c.result, check.RunChecks()) << c.name;
        EXPECT_EQ(c.enabled == std::vector<std::string>{"1"}, data_.IsEnabled()) << c.name;
        EXPECT_EQ(c.status, data_.GetHealthStatus()) << c.name;
        EXPECT_EQ(c.errors, Codes(data_)) << c.name;
        EXPECT_EQ(c.signatureResults, data_.GetCodeSignatureResults().size()) << c.name;
        EXPECT_TRUE(log.Contains("[Patch Health Check]: Starting patch health evaluation...")) << c.name;
    }
}

// Uses a 20-day-old folder with one unsigned library, so a single run yields both errors, the
// catalog's before the signature's. The stale message is logged as a warning and so appears in
// neither of the two lists compared here.
TEST_F(PatchHealthCheckTest, ErrorRecordsAndLogLinesOfAFailingRun) {
    dir_.MakeDir("Data/patchmanagement/prerequisite");
    const std::string bad = Library("bad.dylib", false);
    SetModifiedSecondsAgo(catalog_, 20.0 * DAY);
    PatchHealthCheck& check = Check({"1"});
    LogCapture log;
    EXPECT_FALSE(check.RunChecks());
    ASSERT_EQ(2u, data_.GetErrors().size());
    const hc::ErrorContext& outdated = data_.GetErrors()[0];
    EXPECT_EQ(hc::MEDIUM, outdated.GetSeverity());
    EXPECT_EQ(OUTDATED, outdated.GetErrorDescription());
    EXPECT_EQ("Patch catalog signature verification failed", outdated.GetDiagnosticChecks());
    const hc::ErrorContext& invalid = data_.GetErrors()[1];
    EXPECT_EQ(hc::MEDIUM, invalid.GetSeverity());
    EXPECT_EQ(UNSIGNED, invalid.GetErrorDescription());
    EXPECT_EQ("Patch catalog signature verification failed", invalid.GetDiagnosticChecks());

    // The part after the colon is the message that CmsCodeSigning gives for an unsigned file.
    const std::string why = "SecStaticCodeCheckValidity failed: code object is not signed at all";
    EXPECT_EQ((std::vector<std::string>{
                  "[Patch Health Check]: Code signature verification : " + bad + " - " + why,
                  "[Patch Health Check]: Code signature verification valid : 0",
                  "[Patch Health Check]: Code signature verification failed for: " + bad + " - " + why}),
              log.Lines(PRIO_ERROR));
    // The closing line is logged even though this run returned false, so it must not be read as a
    // healthy verdict.
    EXPECT_EQ(
        (std::vector<std::string>{"[Patch Health Check]: Starting patch health evaluation...",
                                  "Settings: Read 1 records from DB", "[Patch Health Check]: Patch module status: 1",
                                  "[Patch Health Check]: Patch catalog signature verification failed: ",
                                  "[Patch Health Check]: Patch health checks completed successfully."}),
        log.Lines(PRIO_INFORMATION));
}

// The catalog folder is deliberately never created. If a disabled run went on to the catalog, it
// would add errors and log the missing path, which the exact error count and the last expectation
// would catch.
TEST_F(PatchHealthCheckTest, DisabledRunDoesNoCatalogWork) {
    PatchHealthCheck& check = Check({});
    LogCapture log;
    EXPECT_FALSE(check.RunChecks());
    ASSERT_EQ(1u, data_.GetErrors().size());
    EXPECT_EQ(NOT_ENABLED, data_.GetErrors()[0].GetErrorDescription());
    EXPECT_EQ("Configuration missing or disabled", data_.GetErrors()[0].GetDiagnosticChecks());
    EXPECT_EQ(hc::MEDIUM, data_.GetErrors()[0].GetSeverity());
    EXPECT_EQ(
        (std::vector<std::string>{"[Patch Health Check]: Starting patch health evaluation...",
                                  "Settings: Read 0 records from DB", "[Patch Health Check]: Patch module status: 0",
                                  "[Patch Health Check]: Patch module is not enabled: 0"}),
        log.Lines(PRIO_INFORMATION));
    EXPECT_FALSE(log.Contains("[Patch Health Check]: Patch Catalog folder path is not exist: " + catalog_));
}

// HEALTH_GOOD is the starting value, so a good status alone doesn't show that a check has run. The
// installed path is pinned here as well, since the other tests pass a scratch folder instead.
TEST(PatchHealthData, StartsDisabledAndGood) {
    const PatchHealthData data("Patch Management");
    EXPECT_EQ("Patch Management", data.GetModuleName());
    EXPECT_FALSE(data.IsEnabled());
    EXPECT_EQ(hc::HEALTH_GOOD, data.GetHealthStatus());
    EXPECT_TRUE(data.GetErrors().empty());
    EXPECT_TRUE(data.GetCodeSignatureResults().empty());
    EXPECT_STREQ("/Library/Application Support/VexlorCloudAgent/Data/patchmanagement/prerequisite",
                 PATCH_PREREQUISITE_DIR);
}

}  // namespace
