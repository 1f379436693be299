#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <Poco/DirectoryIterator.h>

#include "dbsqlstorage/NoCreateVfs.h"
#include "support/ConfigDbBuilder.h"
#include "support/FileContent.h"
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

// Runs statements on the database in a child that then dies without closing it, as a
// crashed agent leaves its files.
void CrashAfter(const std::string& path, const std::vector<std::string>& statements) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
            std::_Exit(2);
        }
        for (const std::string& sql : statements) {
            if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                std::_Exit(3);
            }
        }
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

using FileFacts = std::tuple<uid_t, gid_t, mode_t, off_t, std::string>;

// Owner, group, mode, size and bytes of every file of a directory.
std::map<std::string, FileFacts> Facts(const std::string& directory) {
    std::map<std::string, FileFacts> facts;
    for (Poco::DirectoryIterator it(directory), end; it != end; ++it) {
        struct stat info = {};
        if (::lstat(it->path().c_str(), &info) == 0) {
            facts[it.name()] = {info.st_uid, info.st_gid, info.st_mode & 07777, info.st_size,
                                testsupport::ReadAll(it->path())};
        }
    }
    return facts;
}

}  // namespace

// The agent's database owned by root, the files beside it by the agent's account with modes
// of their own: reading through the layer, as root, changes none of them (SQLite would give
// them the database's owner, and an empty one its mode).
TEST(NoCreateVfs, FilesBesideTheDatabaseKeepOwnerModeAndContent) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, as the tool runs";
    }
    const struct {
        const char* what;
        std::vector<std::string> crashAfter;
        std::size_t files;
    } cases[] = {
        {"hot journal", {"BEGIN", "UPDATE Settings SET Value = 'uncommitted'"}, 2},
        {"-wal and -shm",
         {"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0", "INSERT INTO Settings VALUES (1, 4, 'in-wal')"},
         3},
        {"empty -wal and -shm", {"PRAGMA journal_mode=WAL", "PRAGMA wal_checkpoint(TRUNCATE)"}, 3},
        {"-wal, -shm and a stale journal",
         {"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0", "INSERT INTO Settings VALUES (1, 5, 'wal')"},
         4},
    };
    ASSERT_NE(db::NoCreateVfs::Name(), nullptr);
    for (const auto& c : cases) {
        testsupport::ScratchDir dir;
        const std::string path = dir.Sub("Config.db");
        testsupport::ConfigDbBuilder(path).AddSetting(1, 3, "value");
        CrashAfter(path, c.crashAfter);
        if (std::string(c.what).find("stale journal") != std::string::npos) {
            dir.Write("Config.db-journal", std::string(512, '\x01'));
        }
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            const std::string neighbour = path + suffix;
            if (::access(neighbour.c_str(), F_OK) == 0) {
                ASSERT_EQ(::chown(neighbour.c_str(), 501, 20), 0);
                ASSERT_EQ(::chmod(neighbour.c_str(), 0600), 0);
            }
        }
        const auto before = Facts(dir.Path());
        ASSERT_EQ(before.size(), c.files) << c.what;
        {
            Connection connection;
            if (Open(path, SQLITE_OPEN_READONLY, connection) == SQLITE_OK) {
                sqlite3_exec(connection.db, "SELECT count(*) FROM Settings", nullptr, nullptr, nullptr);
            }
        }
        EXPECT_EQ(Facts(dir.Path()), before) << c.what;
    }
}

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
