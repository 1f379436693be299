/*
 * Builds an SQLite file by opening a fresh one, creating two tables and then inserting rows one
 * call at a time. The inserting methods return the builder so that calls can be chained, and a
 * failed open, prepare, step or exec becomes a std::runtime_error. All of them share one
 * connection, which Close() gives up for good, so rows have to be added before it.
 */
#include "support/ConfigDbBuilder.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

namespace testsupport {

namespace {

// Finalizes on every way out of a scope, a throw included; SQLite accepts a null handle here. A
// statement left open would make sqlite3_close refuse to close the connection.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

// Accepts SQLITE_DONE besides SQLITE_OK because a finished insert step reports the former. The
// text is the connection's latest error, so this has to follow the failing call directly.
void Check(sqlite3* database, int code, const std::string& what) {
    if (code != SQLITE_OK && code != SQLITE_DONE) {
        throw std::runtime_error(what + ": " + sqlite3_errmsg(database));
    }
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so text need not outlive the call. An empty string
// is stored as empty text, not as NULL.
void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

ConfigDbBuilder::ConfigDbBuilder(const std::string& path) {
    // Tables left from an earlier run would make the CREATE TABLE statements fail. A missing file
    // is fine, so the result is ignored.
    std::remove(path.c_str());
    const int code = sqlite3_open_v2(path.c_str(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Check(database_, code, "open " + path);
    Execute("CREATE TABLE Settings ([Group] INTEGER NOT NULL, [Item] INTEGER NOT NULL, [Value] TEXT)");
    Execute(
        "CREATE TABLE Manifests (ManifestGUID TEXT, ObjectScope INTEGER, ScanIntervalSeconds INTEGER, "
        "DeltaGUID TEXT, CurrentState INTEGER, LastEventScan TEXT, LastEventChangelistUpload TEXT, "
        "LastEventDownloadSnapshot TEXT, ManifestType INTEGER, SnapshotUUID TEXT, StartFragment INTEGER, "
        "SnapshotHash INTEGER, FragmentSize INTEGER, CompressionFlag INTEGER, ScanType INTEGER)");
}

ConfigDbBuilder::~ConfigDbBuilder() {
    Close();
}

void ConfigDbBuilder::Close() {
    if (database_ != nullptr) {
        sqlite3_close(database_);
        database_ = nullptr;
    }
}

ConfigDbBuilder& ConfigDbBuilder::Execute(const std::string& sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(database_, sql.c_str(), nullptr, nullptr, &message);
    // Copied before the free because the buffer is SQLite's and the throw below still needs the
    // words.
    const std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    if (code != SQLITE_OK) {
        throw std::runtime_error(sql + ": " + text);
    }
    return *this;
}

ConfigDbBuilder& ConfigDbBuilder::AddSetting(int64_t group, int64_t item, const std::string& value) {
    Statement statement;
    Check(database_,
          sqlite3_prepare_v2(database_, "INSERT INTO Settings VALUES (?, ?, ?)", -1, &statement.handle, nullptr),
          "prepare settings insert");
    sqlite3_bind_int64(statement.handle, 1, group);
    sqlite3_bind_int64(statement.handle, 2, item);
    BindText(statement.handle, 3, value);
    Check(database_, sqlite3_step(statement.handle), "insert setting");
    return *this;
}

// Values go in by position, counted from 1, so the bindings must follow the column order of CREATE
// TABLE: scanType, the last column, is number 15.
ConfigDbBuilder& ConfigDbBuilder::AddManifest(const ManifestRow& row) {
    Statement statement;
    Check(database_,
          sqlite3_prepare_v2(database_, "INSERT INTO Manifests VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1,
                             &statement.handle, nullptr),
          "prepare manifest insert");
    sqlite3_stmt* s = statement.handle;
    BindText(s, 1, row.manifestGUID);
    sqlite3_bind_int64(s, 2, row.objectScope);
    sqlite3_bind_int64(s, 3, row.scanIntervalSeconds);
    BindText(s, 4, row.deltaGUID);
    sqlite3_bind_int64(s, 5, row.currentState);
    BindText(s, 6, row.lastEventScan);
    BindText(s, 7, row.lastEventChangelistUpload);
    BindText(s, 8, row.lastEventDownloadSnapshot);
    sqlite3_bind_int64(s, 9, row.manifestType);
    BindText(s, 10, row.snapshotUUID);
    sqlite3_bind_int64(s, 11, row.startFragment);
    sqlite3_bind_int64(s, 12, row.snapshotHash);
    sqlite3_bind_int64(s, 13, row.fragmentSize);
    sqlite3_bind_int64(s, 14, row.compressionFlag);
    sqlite3_bind_int64(s, 15, row.scanType);
    Check(database_, sqlite3_step(s), "insert manifest");
    return *this;
}

}  // namespace testsupport
