#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbsqlstorage/ConfigDBSqlDataFormatter.h"
#include "dbsqlstorage/ConfigDb.h"
#include "dbsqlstorage/ManifestsInterface.h"
#include "dbsqlstorage/SettingsInterface.h"
#include "support/ConfigDbBuilder.h"
#include "support/LogCapture.h"
#include "support/ScratchDir.h"
#include "vagent/common/SqlStorage.h"

using localhealthcheck::dbsqlstorage::ConfigDBSqlDataFormatter;
using localhealthcheck::dbsqlstorage::ManifestsInterface;
using localhealthcheck::dbsqlstorage::OpenConfigDb;
using localhealthcheck::dbsqlstorage::SettingsInterface;

TEST(SettingsInterface, ReadsMatchingRowsInStorageOrderAndLogsTheCount) {
    const testsupport::ScratchDir directory;
    // The builder is a temporary, so it is destroyed at the end of this statement, before the
    // storage opens the same file.
    testsupport::ConfigDbBuilder(directory.Sub("Config.db"))
        .AddSetting(1, 3, "first")
        .AddSetting(1, 8, "uuid")
        .AddSetting(1, 3, "second")
        .AddSetting(2, 1, "https://backend.example")
        .AddSetting(4, 123, "1 ")
        .AddSetting(6, 1, "");
    const auto storage = OpenConfigDb(directory.Path());
    const testsupport::LogCapture log;
    SettingsInterface settings(*storage);

    // Two rows share group 1 and item 3. Both must come back, in the order they were inserted,
    // since neither the table nor the reader treats the pair as unique.
    const auto agentIds = settings.ReadRecords(ConfigDBSqlDataFormatter::GenerateWhereClause(1, 3));
    ASSERT_EQ(agentIds.size(), 2u);
    EXPECT_EQ(agentIds[0].GetValue(), "first");
    EXPECT_EQ(agentIds[1].GetValue(), "second");
    EXPECT_EQ(agentIds[1].GetGroup(), 1);
    EXPECT_EQ(agentIds[1].GetItem(), 3);

    // Without an item the clause matches the whole group: items 3, 8 and 3 make three rows.
    EXPECT_EQ(settings.ReadRecords(ConfigDBSqlDataFormatter::GenerateWhereClause(1)).size(), 3u);
    EXPECT_EQ(settings.ReadRecords(ConfigDBSqlDataFormatter::GenerateWhereClause(4, 123)).at(0).GetValue(), "1 ");
    EXPECT_EQ(settings.ReadRecords(ConfigDBSqlDataFormatter::GenerateWhereClause(6, 1)).at(0).GetValue(), "");
    EXPECT_EQ(settings.ReadRecords("").size(), 6u);
    EXPECT_TRUE(settings.ReadRecords(ConfigDBSqlDataFormatter::GenerateWhereClause(209)).empty());

    // The whole list is compared, so each of the six reads above must log one line, in call order,
    // even the read that finds nothing. Adding or moving a read means changing this list too.
    EXPECT_EQ(log.Lines(6),
              (std::vector<std::string>{"Settings: Read 2 records from DB", "Settings: Read 3 records from DB",
                                        "Settings: Read 1 records from DB", "Settings: Read 1 records from DB",
                                        "Settings: Read 6 records from DB", "Settings: Read 0 records from DB"}));
}

TEST(SettingsInterface, TheLastRowsValueWinsAndAnEmptyValueIsStillOne) {
    using localhealthcheck::dbsqlstorage::LastValue;
    using localhealthcheck::dbsqlstorage::ReadSetting;
    const testsupport::ScratchDir directory;
    testsupport::ConfigDbBuilder(directory.Sub("Config.db"))
        .AddSetting(6, 1, "AWS")
        .AddSetting(1, 8, "uuid")
        .AddSetting(6, 1, "Azure")
        .AddSetting(1, 3, "agent")
        .AddSetting(1, 3, "");
    const auto storage = OpenConfigDb(directory.Path());
    EXPECT_EQ(LastValue(ReadSetting(*storage, {6, 1})), "Azure");
    EXPECT_EQ(LastValue(ReadSetting(*storage, {1, 3})), "");
    EXPECT_EQ(LastValue(ReadSetting(*storage, {1, 9})), std::nullopt);
}

TEST(SettingsInterface, AValueWithANulByteIsRefusedAndNotLogged) {
    using namespace std::string_literals;
    const std::string values[] = {"http://admin:S3cr3t\0\0@127.0.0.1:3128"s, "S3cr3t\0"s, "\0S3cr3t"s,
                                  "http://admin:S3cr3t@proxy\0:1"s};
    for (const std::string& value : values) {
        const testsupport::ScratchDir directory;
        testsupport::ConfigDbBuilder(directory.Sub("Config.db")).AddSetting(4, 121, value).AddSetting(4, 120, "1");
        const auto storage = OpenConfigDb(directory.Path());
        const testsupport::LogCapture log;
        const auto records = SettingsInterface(*storage).ReadRecords(ConfigDBSqlDataFormatter::GenerateWhereClause(4));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].GetItem(), 120);
        EXPECT_EQ(log.Lines(4), std::vector<std::string>{"Settings: corrupt row left out: the value of group 4 item "
                                                         "121 holds a NUL byte"});
        for (const std::string& line : log.Lines()) {
            EXPECT_EQ(line.find("S3cr3t"), std::string::npos) << line;
        }
    }
}

TEST(ManifestsInterface, ReadsEveryManifestAndLogsTheCount) {
    const testsupport::ScratchDir directory;
    testsupport::ManifestRow vm;
    testsupport::ManifestRow sca;
    sca.manifestGUID = "sca-guid";
    sca.manifestType = 5;
    sca.currentState = 11;
    sca.scanIntervalSeconds = 86400;
    sca.deltaGUID = "";
    sca.lastEventScan = "";
    testsupport::ConfigDbBuilder(directory.Sub("Config.db")).AddManifest(vm).AddManifest(sca);
    const auto storage = OpenConfigDb(directory.Path());
    const testsupport::LogCapture log;

    // The interface is a temporary, so the records must stay usable after it is gone.
    const auto manifests = ManifestsInterface(*storage).ReadRecords("");
    ASSERT_EQ(manifests.size(), 2u);
    EXPECT_EQ(manifests[0].GetManifestGUID(), vm.manifestGUID);
    EXPECT_EQ(manifests[0].GetLastEventChangelistUpload(), vm.lastEventChangelistUpload);
    EXPECT_EQ(manifests[1].GetManifestType(), 5);
    EXPECT_EQ(manifests[1].GetCurrentState(), 11);
    EXPECT_EQ(manifests[1].GetScanIntervalSeconds(), 86400);
    EXPECT_EQ(manifests[1].GetDeltaGUID(), "");
    EXPECT_EQ(manifests[1].GetLastEventScan(), "");
    EXPECT_EQ(manifests[1].GetSnapshotUUID(), sca.snapshotUUID);
    EXPECT_EQ(log.Lines(6), std::vector<std::string>{"Manifests: Read 2 records from DB"});
}

TEST(ManifestsInterface, EmptyTableGivesNoRecords) {
    const testsupport::ScratchDir directory;
    // Constructing the builder is enough to create the tables; with no rows added, the read finds
    // an empty table rather than a missing one.
    testsupport::ConfigDbBuilder(directory.Sub("Config.db"));
    const auto storage = OpenConfigDb(directory.Path());
    const testsupport::LogCapture log;
    EXPECT_TRUE(ManifestsInterface(*storage).ReadRecords("").empty());
    EXPECT_TRUE(log.Contains("Manifests: Read 0 records from DB"));
}

TEST(ManifestsInterface, NullsDecodeAsEmptyValues) {
    const testsupport::ScratchDir directory;
    // The first insert names one column and leaves the others without a value. A NULL must then
    // decode as an empty text or as 0, depending on the column, and must not make the row
    // unreadable.
    testsupport::ConfigDbBuilder(directory.Sub("Config.db"))
        .Execute("INSERT INTO Manifests (ManifestType) VALUES (2)")
        .Execute("INSERT INTO Settings VALUES (1, 3, NULL)");
    const auto storage = OpenConfigDb(directory.Path());
    const auto manifests = ManifestsInterface(*storage).ReadRecords("");
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_EQ(manifests[0].GetManifestType(), 2);
    EXPECT_EQ(manifests[0].GetManifestGUID(), "");
    EXPECT_EQ(manifests[0].GetScanIntervalSeconds(), 0);
    EXPECT_EQ(manifests[0].GetLastEventScan(), "");
    EXPECT_EQ(SettingsInterface(*storage).ReadRecords("").at(0).GetValue(), "");
}

TEST(SettingsInterface, ValuesOfAnyTypeReadAsTextAndUnaddressableRowsAreLeftOut) {
    const testsupport::ScratchDir directory;
    // SQLite stores a value of any type in any of these columns, so the reader has to cope with
    // each. In the value column the number 3600 reads as "3600" and the blob 68 69 as "hi". In the
    // item column 'three' stays TEXT and 6.5 stays REAL, as neither converts to an integer without
    // loss, and such a row cannot be addressed by its item.
    testsupport::ConfigDbBuilder(directory.Sub("Config.db"))
        .Execute("INSERT INTO Settings VALUES (209, 1, 3600)")
        .Execute("INSERT INTO Settings VALUES (209, 3, 2.5)")
        .Execute("INSERT INTO Settings VALUES (209, 4, x'6869')")
        .Execute("INSERT INTO Settings VALUES (209, 5, NULL)")
        .Execute("INSERT INTO Settings VALUES (209, 'three', 'x')")
        .Execute("INSERT INTO Settings VALUES (209, 6.5, 'y')")
        .Execute("INSERT INTO Settings VALUES (209, 6, 'last')");
    const auto storage = OpenConfigDb(directory.Path());
    const testsupport::LogCapture log;
    const auto rows = SettingsInterface(*storage).ReadRecords(ConfigDBSqlDataFormatter::GenerateWhereClause(209));
    std::vector<std::pair<int64_t, std::string>> read;
    for (const auto& row : rows) {
        read.emplace_back(row.GetItem(), row.GetValue());
    }
    // Items 5 and 6 follow the two bad rows' neighbours in the result: the row inserted after the
    // bad ones is still read, so skipping does not end the read.
    EXPECT_EQ(read,
              (std::vector<std::pair<int64_t, std::string>>{{1, "3600"}, {3, "2.5"}, {4, "hi"}, {5, ""}, {6, "last"}}));
    EXPECT_EQ(log.Lines(4),
              (std::vector<std::string>{"Settings: unreadable row left out: row 5 of 'Settings': column 'Item' holds a "
                                        "TEXT value where an integer is declared",
                                        "Settings: unreadable row left out: row 6 of 'Settings': column 'Item' holds a "
                                        "REAL value where an integer is declared"}));
    EXPECT_TRUE(log.Contains("Settings: Read 5 records from DB"));
}

TEST(ManifestsInterface, RowWithAMistypedIntegerIsLeftOutLoggedAndDescribed) {
    const testsupport::ScratchDir directory;
    testsupport::ManifestRow vm;
    testsupport::ManifestRow pc;
    pc.manifestType = 2;
    // The inserts get rowids 1, 2 and 3, and each update spoils a row just added, leaving row 2 as
    // the one readable manifest. The fraction in 3600.5 matters: SQLite would turn 3600.0 into an
    // integer in an integer column, and the row would be readable.
    testsupport::ConfigDbBuilder(directory.Sub("Config.db"))
        .AddManifest(vm)
        .AddManifest(pc)
        .Execute("UPDATE Manifests SET ScanIntervalSeconds = 3600.5 WHERE rowid = 1")
        .AddManifest(vm)
        .Execute("UPDATE Manifests SET CurrentState = 'zero' WHERE rowid = 3");
    const auto storage = OpenConfigDb(directory.Path());
    const testsupport::LogCapture log;
    std::vector<std::string> unreadable;
    const auto manifests = ManifestsInterface(*storage).ReadRecords("", unreadable);
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_EQ(manifests[0].GetManifestType(), 2);
    const std::vector<std::string> expected = {
        "row 1 of 'Manifests': column 'ScanIntervalSeconds' holds a REAL value where an integer is declared",
        "row 3 of 'Manifests': column 'CurrentState' holds a TEXT value where an integer is declared"};
    // The caller's list gets the bare descriptions, while the log carries the same texts behind a
    // prefix.
    EXPECT_EQ(unreadable, expected);
    EXPECT_EQ(log.Lines(3), (std::vector<std::string>{"Manifests: unreadable row left out: " + expected[0],
                                                      "Manifests: unreadable row left out: " + expected[1]}));
    EXPECT_TRUE(log.Contains("Manifests: Read 1 records from DB"));
}

// Each bad configuration database ends in an exception derived from std::exception,
// at the latest when a table is read, carrying a message that says what went wrong.
TEST(TableReaders, BadConfigDbFilesFailWithAClearException) {
    // The cases fail at different points. A missing file cannot be opened at all, but SQLite takes
    // an empty file for a database without tables, so that one fails only when Settings is read.
    // The try block below therefore covers both opening and reading.
    const struct {
        const char* name;
        void (*make)(const std::string& path);
        const char* expected;  // part of the exception's message
    } cases[] = {
        {"missing file", [](const std::string&) {}, "unable to open database file"},
        {"text file",
         [](const std::string& path) {
             std::ofstream(path) << "ActivationId=1234\nCustomerId=abcd\n" << std::string(4096, 'x');
         },
         "file is not a database"},
        {"empty file", [](const std::string& path) { std::ofstream{path}; }, "no such table: Settings"},
        {"table missing",
         [](const std::string& path) { testsupport::ConfigDbBuilder(path).Execute("DROP TABLE Settings"); },
         "no such table: Settings"},
        {"truncated",
         [](const std::string& path) {
             {
                 // The inner scope destroys the builder before the file is cut with plain streams.
                 // The values alone come to 300 times 100, or 30000 bytes, so keeping 4196 is
                 // certain to lose table data while the start of the file stays intact.
                 testsupport::ConfigDbBuilder builder(path);
                 for (int i = 0; i < 300; ++i) {
                     builder.AddSetting(1, i, std::string(100, 'v'));
                 }
             }
             std::ifstream in(path, std::ios::binary);
             std::string head(4096 + 100, '\0');
             in.read(&head[0], static_cast<std::streamsize>(head.size()));
             std::ofstream(path, std::ios::binary | std::ios::trunc) << head;
         },
         "malformed"},
        {"scribbled table pages",
         [](const std::string& path) {
             {
                 testsupport::ConfigDbBuilder builder(path);
                 for (int i = 0; i < 300; ++i) {
                     builder.AddSetting(1, i, std::string(100, 'v'));
                 }
             }
             // Opening for both input and output keeps the existing content, where output alone
             // would empty the file. The junk covers bytes 12288 to 20479, well inside a file
             // holding at least 30000 bytes of values, so the file keeps its length and its header
             // and the damage shows up when the table is read.
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(3 * 4096);
             const std::string junk(2 * 4096, '\xFF');
             file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         },
         "malformed"},
    };
    for (const auto& c : cases) {
        // A fresh directory for each case keeps one case's file from being found by the next,
        // which matters most for a case that creates none.
        const testsupport::ScratchDir directory;
        c.make(directory.Sub("Config.db"));
        try {
            const auto storage = OpenConfigDb(directory.Path());
            SettingsInterface(*storage).ReadRecords("");
            // Reached only if nothing was thrown. It records a failure and lets the remaining
            // cases run.
            ADD_FAILURE() << c.name << ": read succeeded";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.name << ": " << e.what();
        }
    }
}
