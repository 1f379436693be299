#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "dbsqlstorage/ConfigDBSqlDataFormatter.h"

using localhealthcheck::dbsqlstorage::ConfigDBSqlDataFormatter;

TEST(ConfigDBSqlDataFormatter, WhereClausesHaveTheirExactSpacing) {
    EXPECT_EQ(ConfigDBSqlDataFormatter::GenerateWhereClause(4, 123), " WHERE [Group]=4 AND [Item]= 123");
    EXPECT_EQ(ConfigDBSqlDataFormatter::GenerateWhereClause(4, 123).size(), 32u);
    EXPECT_EQ(ConfigDBSqlDataFormatter::GenerateWhereClause(-1, -20), " WHERE [Group]=-1 AND [Item]= -20");
    EXPECT_EQ(ConfigDBSqlDataFormatter::GenerateWhereClause(INT_MIN, 0), " WHERE [Group]=-2147483648 AND [Item]= 0");
    EXPECT_EQ(ConfigDBSqlDataFormatter::GenerateWhereClause(209), " WHERE [Group]=209");
    EXPECT_EQ(ConfigDBSqlDataFormatter::GenerateWhereClause(-7), " WHERE [Group]=-7");
}

TEST(ConfigDBSqlDataFormatter, SelectsByClause) {
    const ConfigDBSqlDataFormatter formatter;
    const struct {
        const char* clause;
        const char* statement;
    } cases[] = {
        {"", "SELECT * from Manifests"},
        {"count", "SELECT count(*) FROM Manifests"},
        {"COUNT", "SELECT * from Manifests COUNT"},
        {" WHERE [Group]=1 AND [Item]= 3", "SELECT * from Manifests  WHERE [Group]=1 AND [Item]= 3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatter.Select("Manifests", c.clause), c.statement) << "clause '" << c.clause << "'";
    }
}

TEST(ConfigDBSqlDataFormatter, NeedsNoMaintenanceAndRefusesEveryWrite) {
    const ConfigDBSqlDataFormatter formatter;
    EXPECT_EQ(formatter.GetSchemaVersion(), "PRAGMA user_version");
    for (long long version : {LLONG_MIN, -1LL, 0LL, 1LL, 42LL, LLONG_MAX}) {
        EXPECT_EQ(formatter.Upgrade(version), "") << version;
    }
    EXPECT_EQ(formatter.Clear(), "");
    EXPECT_EQ(formatter.Clear("Settings"), "");

    const struct {
        const char* name;
        std::string (*call)(const ConfigDBSqlDataFormatter&);
        const char* message;
    } refusals[] = {
        {"CreateDB", [](const ConfigDBSqlDataFormatter& f) { return f.CreateDB(); },
         "CreateDB(tablename) is not implemented for BaselineEventSqlDataFormatter."},
        {"Delete", [](const ConfigDBSqlDataFormatter& f) { return f.Delete("Settings", ""); },
         "Delete(tablename) is not implemented for BaselineEventSqlDataFormatter."},
        {"InsertOrUpdate",
         [](const ConfigDBSqlDataFormatter& f) {
             return f.InsertOrUpdate("Settings", "k", {1, 2});
         },
         "InsertOrUpdate(tablename) is not implemented for BaselineEventSqlDataFormatter."},
    };
    for (const auto& r : refusals) {
        try {
            r.call(formatter);
            ADD_FAILURE() << r.name << " returned";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), r.message) << r.name;
        }
    }
}
