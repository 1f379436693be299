/*
 * Tests how ModuleChecks turns rows of a Manifests table into one health record per module plus a
 * list of errors. A test describes its rows with Manifest; Judged writes them to a scratch
 * Config.db, opens that through OpenConfigDb and runs the checks with the clock held at NOW. The
 * expectations then read the module map and the error list. As the checks are built inside the
 * Judged constructor, a log capture has to exist before it. The last test builds its own database
 * because it uses the real clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "dbsqlstorage/ConfigDb.h"
#include "healthcommon/TimeUtils.h"
#include "modules/ModuleChecks.h"
#include "support/ConfigDbBuilder.h"
#include "support/LogCapture.h"
#include "support/ScratchDir.h"
#include "vagent/common/SqlStorage.h"

namespace hc = localhealthcheck::healthcommon;
using localhealthcheck::dbsqlstorage::OpenConfigDb;
using localhealthcheck::modules::ModuleChecks;
using localhealthcheck::modules::ModuleHealthData;
using testsupport::ManifestRow;
using vagent::common::SqlStorage;

namespace {

constexpr int64_t NOW = 1717200000;  // 2024-06-01T00:00:00Z
constexpr int64_t INTERVAL = 3600;
// The greatest age in seconds that is still healthy for a row with INTERVAL: 3600 + 172800 =
// 176400. The limit is inclusive, so 176400 is good and 176401 is bad.
constexpr int64_t BOUND = INTERVAL + 172800;

const char* const NINE_SCAN_MODULES[] = {"DISCOVERY",     "VM",        "PC",           "VMPC", "SCA", "UDC",
                                         "AUTODISCOVERY", "SWCA_SCAN", "MIDDLEWARE_PC"};

std::string At(int64_t seconds) {
    return hc::GetDateTimeInUtc(seconds);
}

ManifestRow Manifest(int64_t type, uint64_t state, const std::string& scan, const std::string& upload) {
    ManifestRow row;
    row.manifestType = type;
    row.currentState = static_cast<int64_t>(state);
    row.scanIntervalSeconds = INTERVAL;
    row.lastEventScan = scan;
    row.lastEventChangelistUpload = upload;
    return row;
}

// A configuration database holding the given manifests, and module checks run on it at NOW.
class Judged {
public:
    // For tests without edits. The class has no default constructor, so Judged judged{} also lands
    // here, with an empty list and therefore an empty table.
    explicit Judged(std::initializer_list<ManifestRow> rows) : Judged(std::vector<ManifestRow>(rows), {}) {}

    // The rows, then the statements run on them (to store values the builder cannot).
    Judged(const std::vector<ManifestRow>& rows, const std::vector<std::string>& edits) {
        {
            // The surrounding block destroys the builder before OpenConfigDb below opens the
            // directory it wrote to.
            testsupport::ConfigDbBuilder builder(directory_.Sub("Config.db"));
            for (const ManifestRow& row : rows) {
                builder.AddManifest(row);
            }
            for (const std::string& edit : edits) {
                builder.Execute(edit);
            }
        }
        storage_ = OpenConfigDb(directory_.Path());
        // With a running clock, a time exactly at the bound could fall one second past it during
        // the test, so the clock is fixed.
        checks_ = std::make_unique<ModuleChecks>(*storage_, [] { return NOW; });
    }

    const ModuleChecks& Checks() const { return *checks_; }
    const ModuleHealthData& Module(const std::string& name) const { return checks_->GetModuleHealthDataMap().at(name); }

private:
    // Destruction runs in reverse order: first the checks, then the storage they were built on,
    // then the directory holding the file. Keep this order.
    testsupport::ScratchDir directory_;
    std::unique_ptr<SqlStorage> storage_;
    std::unique_ptr<ModuleChecks> checks_;
};

}  // namespace

// Each case stores a single VM row. States 0 and 2 are judged by the age of the scan and state 1
// by the age of the upload. States 10 and 11 are bad however fresh the times are, while 5 and 12
// stay good however old they are.
TEST(ModuleChecks, HealthRuleFollowsStateAndTimesWithExactBounds) {
    const std::string fresh = At(NOW - 60);
    const std::string longAgo = At(NOW - 10 * BOUND);
    const struct {
        const char* name;
        uint64_t state;
        std::string scan;
        std::string upload;
        hc::HealthStatus verdict;
        // Scan time + interval + 900 seconds: a scan at NOW - 60 gives NOW - 60 + 3600 + 900 = NOW
        // + 4440. Empty where the rule does not consult the scan time, as in state 1 while the
        // upload is in time.
        std::string nextScan;
    } cases[] = {
        {"ready for scan, at the bound", 0, At(NOW - BOUND), fresh, hc::HEALTH_GOOD, At(NOW - BOUND + INTERVAL + 900)},
        {"ready for scan, one second past", 0, At(NOW - BOUND - 1), fresh, hc::HEALTH_BAD,
         At(NOW - BOUND - 1 + INTERVAL + 900)},
        {"ready for scan, milliseconds do not count", 0, At(NOW - BOUND - 1).replace(20, 3, "999"), fresh,
         hc::HEALTH_BAD, At(NOW - BOUND - 1 + INTERVAL + 900)},
        {"waiting for snapshot, at the bound", 2, At(NOW - BOUND), fresh, hc::HEALTH_GOOD,
         At(NOW - BOUND + INTERVAL + 900)},
        {"waiting for snapshot, one second past", 2, At(NOW - BOUND - 1), fresh, hc::HEALTH_BAD,
         At(NOW - BOUND - 1 + INTERVAL + 900)},
        {"ready for upload, uploaded recently, scanned long ago", 1, longAgo, fresh, hc::HEALTH_GOOD, ""},
        {"ready for upload, upload at the bound", 1, longAgo, At(NOW - BOUND), hc::HEALTH_GOOD, ""},
        {"ready for upload, upload one second past", 1, At(NOW - 5000), At(NOW - BOUND - 1), hc::HEALTH_BAD,
         At(NOW - 5000 + INTERVAL + 900)},
        {"state 10 with fresh times", 10, fresh, fresh, hc::HEALTH_BAD, At(NOW - 60 + INTERVAL + 900)},
        {"not applicable with fresh times", 11, fresh, fresh, hc::HEALTH_BAD, At(NOW - 60 + INTERVAL + 900)},
        {"state 5 has no rule", 5, longAgo, longAgo, hc::HEALTH_GOOD, ""},
        {"state 12 has no rule", 12, longAgo, longAgo, hc::HEALTH_GOOD, ""},
        {"numeric zone suffix read as UTC", 0, "2024-05-31T23:00:00.000+05:00", fresh, hc::HEALTH_GOOD,
         At(NOW - 3600 + INTERVAL + 900)},
        {"state 1 does not read an unparsable scan time it does not need", 1, "garbage", fresh, hc::HEALTH_GOOD, ""},
        {"state 5 reads no time at all", 5, "garbage", "garbage", hc::HEALTH_GOOD, ""},
    };
    // In the zone case the offset +05:00 is ignored: 23:00 counts as 23:00 UTC, which is NOW -
    // 3600, so the next scan is NOW + 900. Applying the offset would move it five hours earlier.
    for (const auto& c : cases) {
        const Judged judged{Manifest(1, c.state, c.scan, c.upload)};
        const ModuleHealthData& vm = judged.Module("VM");
        EXPECT_TRUE(vm.IsEnabled()) << c.name;
        EXPECT_EQ(vm.GetHealthStatus(), c.verdict) << c.name;
        EXPECT_EQ(vm.GetNextScanTime(), c.nextScan) << c.name;
        EXPECT_TRUE(judged.Checks().GetErrorMsgs().empty()) << c.name;
    }
}

// A bad time costs its own module its health and its next scan time and adds one error, while PC
// is judged as usual. In the last case the upload parses but is one second overdue, so the scan
// time is consulted too, and month 13 fails.
TEST(ModuleChecks, UnparsableTimeCondemnsOnlyItsModule) {
    const struct {
        const char* name;
        uint64_t state;
        std::string scan;
        std::string upload;
        std::string badText;
    } cases[] = {
        {"scan time a word", 0, "yesterday", At(NOW), "yesterday"},
        {"scan time empty", 2, "", At(NOW), ""},
        {"scan time with junk", 11, "2024-05-01T09:15:02.000Zjunk", At(NOW), "2024-05-01T09:15:02.000Zjunk"},
        {"upload time a word", 1, At(NOW), "never", "never"},
        {"overdue upload, scan time impossible", 1, "2024-13-01T00:00:00.000Z", At(NOW - BOUND - 1),
         "2024-13-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        const Judged judged{Manifest(1, c.state, c.scan, c.upload), Manifest(2, 0, At(NOW), At(NOW))};
        EXPECT_EQ(judged.Module("VM").GetHealthStatus(), hc::HEALTH_BAD) << c.name;
        EXPECT_EQ(judged.Module("VM").GetNextScanTime(), "") << c.name;
        EXPECT_EQ(judged.Module("PC").GetHealthStatus(), hc::HEALTH_GOOD) << c.name;
        EXPECT_EQ(judged.Module("PC").GetNextScanTime(), At(NOW + INTERVAL + 900)) << c.name;
        ASSERT_EQ(judged.Checks().GetErrorMsgs().size(), 1u) << c.name;
        const hc::ErrorContext& error = judged.Checks().GetErrorMsgs()[0];
        EXPECT_EQ(error.GetErrorCode(), hc::DB_READ_FAILED) << c.name;
        EXPECT_EQ(error.GetSeverity(), hc::MEDIUM) << c.name;
        EXPECT_EQ(error.GetErrorDescription(), "Unable to parse manifest time for module VM: " + c.badText) << c.name;
        EXPECT_EQ(error.GetDiagnosticChecks(), "ModuleChecks:time parse failed") << c.name;
    }
}

// SQLite lets a column hold a value of another type than declared, which the edits use to damage
// rows. Such a row is skipped with one error, and its module stays disabled unless another row of
// the same type could be read.
TEST(ModuleChecks, UnreadableRowIsJudgedAsARowThatCannotBeUsed) {
    const std::string stateWord =
        "Unreadable row in Manifests table: row 2 of 'Manifests': column 'CurrentState' "
        "holds a TEXT value where an integer is declared";
    const std::string intervalFraction =
        "Unreadable row in Manifests table: row 1 of 'Manifests': column "
        "'ScanIntervalSeconds' holds a REAL value where an integer is declared";
    const std::string typeBlob =
        "Unreadable row in Manifests table: row 2 of 'Manifests': column 'ManifestType' "
        "holds a BLOB value where an integer is declared";
    const std::string noEntry = "No entry present in MAnifests table ";
    const struct {
        const char* name;
        std::vector<ManifestRow> rows;
        // The third case damages two columns of row 2 but expects one error, naming
        // ScanIntervalSeconds. Row 1 still counts, so VM stays enabled.
        std::vector<std::string> edits;
        bool vmEnabled;
        bool pcEnabled;
        // In the order recorded: when no row is readable, the row's own error comes before the one
        // about a table without entries.
        std::vector<std::string> errors;
    } cases[] = {
        {"state a word",
         {Manifest(1, 0, At(NOW), At(NOW)), Manifest(2, 0, At(NOW), At(NOW))},
         {"UPDATE Manifests SET CurrentState = 'zero' WHERE rowid = 2"},
         true,
         false,
         {stateWord}},
        {"type a blob",
         {Manifest(1, 0, At(NOW), At(NOW)), Manifest(2, 0, At(NOW), At(NOW))},
         {"UPDATE Manifests SET ManifestType = x'02' WHERE rowid = 2"},
         true,
         false,
         {typeBlob}},
        {"an earlier readable row of the type stays",
         {Manifest(1, 0, At(NOW - BOUND - 1), At(NOW)), Manifest(1, 0, At(NOW), At(NOW))},
         {"UPDATE Manifests SET ScanIntervalSeconds = 3600.5 WHERE rowid = 2",
          "UPDATE Manifests SET CurrentState = 'zero' WHERE rowid = 2"},
         true,
         false,
         {"Unreadable row in Manifests table: row 2 of 'Manifests': column 'ScanIntervalSeconds' holds a REAL "
          "value where an integer is declared"}},
        {"no row readable",
         {Manifest(1, 0, At(NOW), At(NOW))},
         {"UPDATE Manifests SET ScanIntervalSeconds = 3600.5"},
         false,
         false,
         {intervalFraction, noEntry}},
    };
    for (const auto& c : cases) {
        const Judged judged(c.rows, c.edits);
        EXPECT_EQ(judged.Module("VM").IsEnabled(), c.vmEnabled) << c.name;
        EXPECT_EQ(judged.Module("PC").IsEnabled(), c.pcEnabled) << c.name;
        std::vector<std::string> errors;
        for (const hc::ErrorContext& error : judged.Checks().GetErrorMsgs()) {
            EXPECT_EQ(error.GetErrorCode(), hc::DB_READ_FAILED) << c.name;
            errors.push_back(error.GetErrorDescription());
        }
        EXPECT_EQ(errors, c.errors) << c.name;
        if (!c.errors.empty() && c.errors[0] != noEntry) {
            EXPECT_EQ(judged.Checks().GetErrorMsgs()[0].GetSeverity(), hc::MEDIUM) << c.name;
            EXPECT_EQ(judged.Checks().GetErrorMsgs()[0].GetDiagnosticChecks(), "ModuleChecks:Manifests row not read")
                << c.name;
        }
    }
}

// Up to NAMED unreadable rows get a record each, and the rest share one record with their number.
// NAMED + 500 bad rows thus give NAMED + 1 records, the last one reporting 500 more rows.
TEST(ModuleChecks, UnreadableRowsBeyondTheFirstFewCostOneRecordAndOneLogLine) {
    constexpr std::size_t NAMED = ModuleChecks::MAX_UNREADABLE_ROWS_NAMED;
    for (const std::size_t unreadable : {NAMED, NAMED + 1, NAMED + 500}) {
        std::vector<ManifestRow> rows(unreadable, Manifest(2, 0, At(NOW), At(NOW)));
        // The readable row comes last, so VM is enabled only if reading goes on after the limit is
        // reached.
        rows.push_back(Manifest(1, 0, At(NOW), At(NOW)));
        // Has to exist before Judged, whose constructor runs the checks that write the log lines.
        testsupport::LogCapture log;
        const Judged judged(rows, {"UPDATE Manifests SET CurrentState = 'zero' WHERE ManifestType = 2"});
        EXPECT_TRUE(judged.Module("VM").IsEnabled()) << unreadable;
        EXPECT_FALSE(judged.Module("PC").IsEnabled()) << unreadable;
        std::vector<std::string> expected;
        for (std::size_t row = 1; row <= NAMED; ++row) {
            expected.push_back(
                "Unreadable row in Manifests table: row " + std::to_string(row) +
                " of 'Manifests': column 'CurrentState' holds a TEXT value where an integer is declared");
        }
        if (unreadable > NAMED) {
            expected.push_back("Unreadable rows in Manifests table: " + std::to_string(unreadable - NAMED) +
                               " more rows left out");
        }
        std::vector<std::string> errors;
        for (const hc::ErrorContext& error : judged.Checks().GetErrorMsgs()) {
            EXPECT_EQ(error.GetErrorCode(), hc::DB_READ_FAILED);
            EXPECT_EQ(error.GetSeverity(), hc::MEDIUM);
            EXPECT_EQ(error.GetDiagnosticChecks(), "ModuleChecks:Manifests row not read");
            errors.push_back(error.GetErrorDescription());
        }
        EXPECT_EQ(expected, errors) << unreadable;
        EXPECT_EQ(expected.size(), log.Lines(3).size()) << unreadable;
    }
}

// The nine scan modules are present even without rows, disabled but in good health. The empty
// table shows only as one record, of LOW severity where an unreadable row gets MEDIUM.
TEST(ModuleChecks, EmptyTableLeavesNineDisabledModulesAndOneRecord) {
    const Judged judged{};
    const auto& map = judged.Checks().GetModuleHealthDataMap();
    EXPECT_EQ(map.size(), 9u);
    for (const char* name : NINE_SCAN_MODULES) {
        ASSERT_EQ(map.count(name), 1u) << name;
        EXPECT_EQ(map.at(name).GetName(), name);
        EXPECT_FALSE(map.at(name).IsEnabled()) << name;
        EXPECT_EQ(map.at(name).GetHealthStatus(), hc::HEALTH_GOOD) << name;
        EXPECT_EQ(map.at(name).GetNextScanTime(), "") << name;
    }
    ASSERT_EQ(judged.Checks().GetErrorMsgs().size(), 1u);
    const hc::ErrorContext& error = judged.Checks().GetErrorMsgs()[0];
    EXPECT_EQ(error.GetErrorCode(), hc::DB_READ_FAILED);
    EXPECT_EQ(error.GetSeverity(), hc::LOW);
    EXPECT_EQ(error.GetErrorDescription(), "No entry present in MAnifests table ");
    EXPECT_EQ(error.GetDiagnosticChecks(), "No Scan based module enabled/Manifests table not read");
}

// The last row of a type replaces earlier ones: the first VM row has state 11 and would be bad,
// the second has state 1 with a recent upload and is good. Types 9, 18 and 4294967297 add no
// module. The last is 2^32 + 1, so cutting it to 32 bits would make it type 1 and overwrite the VM
// values.
TEST(ModuleChecks, KeepsEveryValueOfTheLastRowPerTypeAndDropsInvalidTypes) {
    ManifestRow firstVm = Manifest(1, 11, At(NOW), At(NOW));
    ManifestRow secondVm = Manifest(1, 1, At(NOW - 100), At(NOW - 50));
    secondVm.manifestGUID = "vm-2";
    secondVm.deltaGUID = "delta-2";
    secondVm.snapshotUUID = "snap-2";
    secondVm.snapshotHash = -1;
    // FIM keeps its values but is not judged: in a scan module, state 11 would be bad and this
    // scan time would record an error.
    ManifestRow fim = Manifest(4, 11, "not a time", "");
    fim.manifestGUID = "fim";
    const Judged judged{firstVm,
                        secondVm,
                        fim,
                        Manifest(9, 0, At(NOW), At(NOW)),
                        Manifest(18, 0, At(NOW), At(NOW)),
                        Manifest(4294967297, 0, At(NOW), At(NOW)),
                        Manifest(5, 4294967296, "garbage", "garbage")};
    const auto& map = judged.Checks().GetModuleHealthDataMap();
    EXPECT_EQ(map.size(), 10u);  // the nine scan modules and FIM
    EXPECT_EQ(map.count("INVALID"), 0u);

    const ModuleHealthData& vm = judged.Module("VM");
    EXPECT_EQ(vm.GetManifestID(), "vm-2");
    EXPECT_EQ(vm.GetDeltaGUID(), "delta-2");
    EXPECT_EQ(vm.GetSnapshotID(), "snap-2");
    EXPECT_EQ(vm.GetSnapshotHash(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(vm.GetState(), 1u);
    EXPECT_EQ(vm.GetStatusString(), "Ready for upload");
    EXPECT_EQ(vm.GetScanInterval(), INTERVAL);
    EXPECT_EQ(vm.GetLastScanTime(), At(NOW - 100));
    EXPECT_EQ(vm.GetLastUploadTime(), At(NOW - 50));
    EXPECT_EQ(vm.GetHealthStatus(), hc::HEALTH_GOOD);

    const ModuleHealthData& fimData = judged.Module("FIM");
    EXPECT_FALSE(fimData.IsEnabled());
    EXPECT_EQ(fimData.GetManifestID(), "fim");
    EXPECT_EQ(fimData.GetStatusString(), "Scan event is not applicable");
    EXPECT_EQ(fimData.GetHealthStatus(), hc::HEALTH_GOOD);

    // A state beyond 32 bits is no state the rule knows, whatever its low bits say.
    const ModuleHealthData& sca = judged.Module("SCA");
    // The value is 2^32. Cut to 0, it would have its scan time "garbage" parsed and an error
    // recorded, which the last expectation rules out.
    EXPECT_TRUE(sca.IsEnabled());
    EXPECT_EQ(sca.GetState(), 4294967296u);
    EXPECT_EQ(sca.GetStatusString(), "Inavalid event for scanning");
    EXPECT_EQ(sca.GetHealthStatus(), hc::HEALTH_GOOD);
    EXPECT_TRUE(judged.Checks().GetErrorMsgs().empty());
}

// The largest interval plus 172800 does not fit in int64_t, and signed overflow is undefined, so
// the rule must cope and still find a scan at NOW in time. With the smallest interval the bound
// lies far below zero, and even an age of 0 is overdue.
TEST(ModuleChecks, ExtremeIntervalsDoNotOverflow) {
    const struct {
        const char* name;
        int64_t interval;
        uint64_t state;
        hc::HealthStatus verdict;
    } cases[] = {
        {"largest interval", std::numeric_limits<int64_t>::max(), 0, hc::HEALTH_GOOD},
        {"smallest interval", std::numeric_limits<int64_t>::min(), 0, hc::HEALTH_BAD},
        {"largest interval, not applicable", std::numeric_limits<int64_t>::max(), 11, hc::HEALTH_BAD},
    };
    for (const auto& c : cases) {
        ManifestRow row = Manifest(1, c.state, At(NOW), At(NOW));
        row.scanIntervalSeconds = c.interval;
        const Judged judged{row};
        EXPECT_EQ(judged.Module("VM").GetHealthStatus(), c.verdict) << c.name;
        EXPECT_EQ(judged.Module("VM").GetNextScanTime(), "") << c.name;
    }
}

// Without a clock argument the real time counts. Ages of 60 and 529200 seconds lie far from the
// bound of 176400, so a slow run cannot change either verdict.
TEST(ModuleChecks, JudgesAgainstTheSystemClockByDefault) {
    const testsupport::ScratchDir directory;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    testsupport::ConfigDbBuilder(directory.Sub("Config.db"))
        .AddManifest(Manifest(1, 0, At(now - 60), At(now)))
        .AddManifest(Manifest(2, 0, At(now - 3 * BOUND), At(now)));
    const auto storage = OpenConfigDb(directory.Path());
    const ModuleChecks checks(*storage);
    EXPECT_EQ(checks.GetModuleHealthDataMap().at("VM").GetHealthStatus(), hc::HEALTH_GOOD);
    EXPECT_EQ(checks.GetModuleHealthDataMap().at("PC").GetHealthStatus(), hc::HEALTH_BAD);
}
