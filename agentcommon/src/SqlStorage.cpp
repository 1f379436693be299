#include "vagent/common/SqlStorage.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "util/PathName.h"
#include "vagent/common/LogLine.h"
#include "vagent/common/SqlRowEncoding.h"

namespace vagent::common {

namespace {

// BY_VALUE is for columns without a declared type; AppendColumn settles it anew for each cell.
enum class ColumnKind { INTEGER, TEXT, BY_VALUE };

// The file as an SQLite URI opened immutable: the storage reads a private copy that
// nothing changes while it is open, so no locks are taken and a database in WAL mode
// leaves no -wal or -shm files beside it.
std::string ImmutableFileUri(const std::string& path) {
    static const char* const HEX_DIGITS = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path) {
        // Escaping keeps a '?' or '#' in the path from ending the URI's file part: "a b?" becomes
        // "a%20b%3F".
        if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX_DIGITS[c >> 4];
            uri += HEX_DIGITS[c & 0x0F];
        }
    }
    return uri + "?immutable=1";
}

[[noreturn]] void Fail(const std::string& message) {
    LogError("SqlStorage: ", message);
    throw SqlException(message);
}

// Without a handle there is no connection to ask, so the text comes from the code alone.
std::string EngineMessage(sqlite3* database, int engineCode) {
    return database != nullptr ? sqlite3_errmsg(database) : sqlite3_errstr(engineCode);
}

// The kind a column's declared type gives it, following the engine's own rule that
// a declared type containing "INT" has integer affinity.
ColumnKind KindOfColumn(sqlite3_stmt* statement, int column) {
    const char* declared = sqlite3_column_decltype(statement, column);
    // Expressions such as count(*) have no declared type.
    if (declared == nullptr) {
        return ColumnKind::BY_VALUE;
    }
    std::string upper(declared);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // "bigint" gives INTEGER, and so does "POINT", as it contains INT. The rest, REAL and BLOB
    // included, is encoded as text.
    return upper.find("INT") != std::string::npos ? ColumnKind::INTEGER : ColumnKind::TEXT;
}

const char* StorageClassName(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

// Appends the cell of an integer column; false, with why, when it holds no integer.
bool AppendIntegerColumn(std::vector<unsigned char>& row, sqlite3_stmt* statement, int column, std::string& why) {
    // The type is read before any conversion, since SQLite leaves it undefined after one.
    const int type = sqlite3_column_type(statement, column);
    if (type == SQLITE_NULL) {
        // NULL is encoded as 0 and cannot be told from a stored 0 afterwards.
        AppendEncodedInteger(row, 0);
        return true;
    }
    if (type != SQLITE_INTEGER) {
        why = std::string("column '") + sqlite3_column_name(statement, column) + "' holds a " + StorageClassName(type) +
              " value where an integer is declared";
        return false;
    }
    AppendEncodedInteger(row, sqlite3_column_int64(statement, column));
    return true;
}

void AppendTextColumn(std::vector<unsigned char>& row, sqlite3_stmt* statement, int column) {
    const int type = sqlite3_column_type(statement, column);
    if (type == SQLITE_NULL) {
        // NULL becomes a zero length, the same bytes as an empty text.
        AppendEncodedText(row, nullptr, 0);
        return;
    }
    // Blobs keep their bytes; numbers and texts are taken in the engine's text form.
    const void* data = type == SQLITE_BLOB ? sqlite3_column_blob(statement, column)
                                           : static_cast<const void*>(sqlite3_column_text(statement, column));
    // Must follow the call above: fetching the text may convert the value, and the size has to be
    // that of the converted form.
    const int size = sqlite3_column_bytes(statement, column);
    AppendEncodedText(row, static_cast<const unsigned char*>(data), static_cast<std::size_t>(size));
}

bool AppendColumn(std::vector<unsigned char>& row, sqlite3_stmt* statement, int column, ColumnKind kind,
                  std::string& why) {
    if (kind == ColumnKind::BY_VALUE) {
        kind = sqlite3_column_type(statement, column) == SQLITE_INTEGER ? ColumnKind::INTEGER : ColumnKind::TEXT;
    }
    if (kind == ColumnKind::INTEGER) {
        return AppendIntegerColumn(row, statement, column, why);
    }
    AppendTextColumn(row, statement, column);
    return true;
}

// A frame has the layout of an encoded text, a length and then the bytes, which is what
// SqlRowIterator reads back.
void AppendFramedRow(std::vector<unsigned char>& resultSet, const std::vector<unsigned char>& row) {
    AppendEncodedText(resultSet, row.data(), row.size());
}

}  // namespace

SqlException::SqlException(const std::string& message) : std::runtime_error(message) {}

// sqlite3_close_v2 puts off the real close while statements are still open, so the order of
// destruction does no harm.
void SqlStorage::DatabaseCloser::operator()(sqlite3* database) const {
    sqlite3_close_v2(database);
}

void SqlStorage::StatementFinalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

SqlStorage::SqlStorage(const std::string& directory, const std::string& fileName,
                       std::unique_ptr<SqlDataFormatter> formatter, Scheduler* /*scheduler*/, bool writable)
    : filePath_(util::PathName::Join(directory, fileName)), formatter_(std::move(formatter)) {
    if (!formatter_) {
        throw std::invalid_argument("SqlStorage: a formatter is required");
    }
    if (writable) {
        throw std::invalid_argument("SqlStorage: only read-only storage is supported");
    }
    sqlite3* opened = nullptr;
    const int code =
        sqlite3_open_v2(ImmutableFileUri(filePath_).c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // SQLite usually returns a handle even when opening fails, and it must be closed too. Taking
    // ownership before the check lets the throw in Fail release it.
    database_.reset(opened);
    if (code != SQLITE_OK) {
        Fail("cannot open " + filePath_ + ": " + EngineMessage(opened, code));
    }
    sqlite3_extended_result_codes(database_.get(), 1);
    // Opening does not yet read the file's content, so one that is no database usually shows
    // itself at this first query. It needs both the formatter and the open handle.
    schemaVersion_ = ReadSchemaVersion();
}

SqlStorage::~SqlStorage() = default;

std::unique_ptr<SqlReadResult> SqlStorage::Read(const std::string& table, const std::string& clause) {
    auto result = std::make_unique<SqlReadResult>();
    ReadEach(
        table, clause,
        [&result](const std::vector<unsigned char>& row) {
            AppendFramedRow(result->resultSet, row);
            ++result->rowCount;
        },
        [&result](const std::string& why) { result->unreadableRows.push_back(why); });
    return result;
}

void SqlStorage::ReadEach(const std::string& table, const std::string& clause, const RowVisit& onRow,
                          const UnreadableRowVisit& onUnreadable) {
    RunQuery(formatter_->Select(table, clause), table, onRow, onUnreadable);
}

// Returns 0 when the formatter has no statement for the version or when the query yields no row.
long long SqlStorage::ReadSchemaVersion() {
    const std::string statementText = formatter_->GetSchemaVersion();
    if (statementText.empty()) {
        return 0;
    }
    const StatementPtr statement = Prepare(statementText);
    const int stepCode = sqlite3_step(statement.get());
    if (stepCode == SQLITE_ROW) {
        return static_cast<long long>(sqlite3_column_int64(statement.get(), 0));
    }
    FailUnlessDone(stepCode, statementText);
    return 0;
}

SqlStorage::StatementPtr SqlStorage::Prepare(const std::string& statementText) {
    sqlite3_stmt* prepared = nullptr;
    // The size counts the terminating null, which spares SQLite a copy of the text.
    const int code = sqlite3_prepare_v2(database_.get(), statementText.c_str(),
                                        static_cast<int>(statementText.size() + 1), &prepared, nullptr);
    StatementPtr statement(prepared);
    // A statement of only blanks or comments prepares with SQLITE_OK but yields no statement, so
    // the pointer is checked as well.
    if (code != SQLITE_OK || prepared == nullptr) {
        Fail("cannot prepare \"" + statementText + "\" on " + filePath_ + ": " + EngineMessage(database_.get(), code));
    }
    return statement;
}

// Call this when stepping has stopped yielding rows: SQLITE_DONE is the normal end, and any other
// code throws.
void SqlStorage::FailUnlessDone(int stepCode, const std::string& statementText) {
    if (stepCode != SQLITE_DONE) {
        Fail("cannot read \"" + statementText + "\" on " + filePath_ + ": " + EngineMessage(database_.get(), stepCode));
    }
}

void SqlStorage::RunQuery(const std::string& statementText, const std::string& table, const RowVisit& onRow,
                          const UnreadableRowVisit& onUnreadable) {
    const StatementPtr statement = Prepare(statementText);
    sqlite3_stmt* prepared = statement.get();
    const int columnCount = sqlite3_column_count(prepared);
    std::vector<ColumnKind> kinds;
    for (int column = 0; column < columnCount; ++column) {
        kinds.push_back(KindOfColumn(prepared, column));
    }
    std::vector<unsigned char> row;
    std::size_t rowNumber = 0;
    int stepCode = SQLITE_ROW;
    while ((stepCode = sqlite3_step(prepared)) == SQLITE_ROW) {
        ++rowNumber;
        row.clear();
        std::string why;
        bool readable = true;
        for (int column = 0; column < columnCount && readable; ++column) {
            readable = AppendColumn(row, prepared, column, kinds[static_cast<std::size_t>(column)], why);
        }
        if (readable) {
            onRow(row);
        } else {
            onUnreadable("row " + std::to_string(rowNumber) + " of '" + table + "': " + why);
        }
    }
    FailUnlessDone(stepCode, statementText);
}

}  // namespace vagent::common
