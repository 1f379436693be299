#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vagent/common/SqlDataFormatter.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vagent::common {

// The agent's task scheduler. Storages of the agent can run their maintenance on it;
// the tools pass none.
class Scheduler;

// A failure reported by the database engine, with the engine's own message.
class SqlException : public std::runtime_error {
public:
    explicit SqlException(const std::string& message);
};

// What one read returned. resultSet holds the rows one after another, each framed as
// an unsigned 8-byte little-endian length followed by that many row bytes; walk it with
// SqlRowIterator. Inside a row the columns follow in the statement's column order,
// each encoded as SqlRowEncoding.h says. A row with a value that does not fit its column
// is left out of resultSet and described in unreadableRows instead ("row 2 of 'Manifests':
// column 'CurrentState' holds a REAL value where an integer is declared"), in row order.
struct SqlReadResult {
    std::vector<unsigned char> resultSet;
    std::size_t rowCount = 0;
    std::vector<std::string> unreadableRows;
};

// One database file, opened read-only, answering reads with the statements its
// formatter supplies.
//
// Columns are encoded by the kind their table declares: a declared type containing
// "INT" is an integer column, any other declared type a text column; a column without
// a declared type (an expression such as count(*)) takes the kind of its value.
// NULL becomes 0 in an integer column and the empty text in a text column. A text
// column holding a number gives the number's text, and one holding a blob gives its
// bytes. An integer column holding anything but an integer or NULL (checked per cell,
// never converted) makes its row unreadable: the row is left out, the read goes on.
class SqlStorage {
public:
    // Opens directory/fileName read-only and immutable: the file must exist and nothing may
    // change it while the storage is open (a WAL file beside it is not read). Reads the
    // schema version with the formatter's statement, so a file that is not a database fails
    // here. The scheduler is not used. Only read-only storages are supported: writable must
    // be false. Throws SqlException when the engine fails, std::invalid_argument for a
    // missing formatter or a writable request.
    SqlStorage(const std::string& directory, const std::string& fileName, std::unique_ptr<SqlDataFormatter> formatter,
               Scheduler* scheduler, bool writable);
    ~SqlStorage();
    SqlStorage(const SqlStorage&) = delete;
    SqlStorage& operator=(const SqlStorage&) = delete;

    // Runs the formatter's Select for the table and clause and returns every row.
    // Throws SqlException when the engine fails.
    std::unique_ptr<SqlReadResult> Read(const std::string& table, const std::string& clause);

    // One row's bytes, encoded as in a result set (without the frame), valid during the call.
    using RowVisit = std::function<void(const std::vector<unsigned char>& row)>;
    // Why a row was left out, as SqlReadResult::unreadableRows says it.
    using UnreadableRowVisit = std::function<void(const std::string& why)>;
    // The same read, handing each row over as it is stepped to, in row order, so that no
    // copy of the whole result is held. Exceptions of the visitors pass through.
    void ReadEach(const std::string& table, const std::string& clause, const RowVisit& onRow,
                  const UnreadableRowVisit& onUnreadable);

    long long GetSchemaVersion() const { return schemaVersion_; }
    const std::string& GetFilePath() const { return filePath_; }

private:
    struct DatabaseCloser {
        void operator()(sqlite3* database) const;
    };

    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    StatementPtr Prepare(const std::string& statementText);
    void FailUnlessDone(int stepCode, const std::string& statementText);
    void RunQuery(const std::string& statementText, const std::string& table, const RowVisit& onRow,
                  const UnreadableRowVisit& onUnreadable);
    long long ReadSchemaVersion();

    std::string filePath_;
    std::unique_ptr<SqlDataFormatter> formatter_;
    std::unique_ptr<sqlite3, DatabaseCloser> database_;
    long long schemaVersion_ = 0;
};

}  // namespace vagent::common
