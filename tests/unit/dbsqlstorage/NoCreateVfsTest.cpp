#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>

#include "dbsqlstorage/NoCreateVfs.h"
#include "support/ConfigDbBuilder.h"
#include "support/ScratchDir.h"

namespace db = localhealthcheck::dbsqlstorage;

namespace {

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

int Open(const std::string& path, int flags, Connection& connection) {
    return sqlite3_open_v2(db::FileUri(path, "?readonly_shm=1").c_str(), &connection.db, flags | SQLITE_OPEN_URI,
                           db::NoCreateVfs::Name());
}

}  // namespace

// Characters that mean something in a URI stay part of the path.
TEST(NoCreateVfs, OpensADatabaseWhateverItsPathHolds) {
    testsupport::ScratchDir dir;
    const std::string path = dir.MakeDir("odd ?#%=&\xC3\xA9\n") + "/Config.db";
    testsupport::ConfigDbBuilder(path).AddSetting(1, 3, "value");
    ASSERT_NE(db::NoCreateVfs::Name(), nullptr);
    Connection connection;
    ASSERT_EQ(Open(path, SQLITE_OPEN_READONLY, connection), SQLITE_OK) << sqlite3_errmsg(connection.db);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(connection.db, "SELECT Value FROM Settings", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))), "value");
    sqlite3_finalize(statement);
}

TEST(NoCreateVfs, CreatesNoFileEvenWhenAskedTo) {
    testsupport::ScratchDir dir;
    const std::string path = dir.Sub("Config.db");
    Connection connection;
    EXPECT_NE(Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, connection), SQLITE_OK);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}
