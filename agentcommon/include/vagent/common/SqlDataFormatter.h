#pragma once

#include <string>
#include <vector>

namespace vagent::common {

// Supplies the text of every statement a SqlStorage runs on one database.
// The base part is a row builder: Start, Append and Finish encode one row in the
// storage's field encoding (see SqlRowEncoding.h) into the formatter's buffer.
class SqlDataFormatter {
public:
    SqlDataFormatter() = default;
    SqlDataFormatter(const SqlDataFormatter&) = delete;
    SqlDataFormatter& operator=(const SqlDataFormatter&) = delete;
    virtual ~SqlDataFormatter();

    // Adds one integer field to the row being built.
    virtual void Append(long long value);
    // Adds one text field to the row being built.
    virtual void Append(const std::string& value);
    // Statement that empties every table; empty when there is nothing to do.
    virtual std::string Clear() const = 0;
    // Statement that empties one table; empty when there is nothing to do.
    virtual std::string Clear(const std::string& table) const = 0;
    // Statement that creates the database's tables.
    virtual std::string CreateDB() const = 0;
    // Statement that deletes the rows of a table matching a clause.
    virtual std::string Delete(const std::string& table, const std::string& clause) const = 0;
    // Hands out the row built since Start and leaves the buffer empty.
    virtual std::vector<unsigned char> Finish();
    // Statement whose single integer answer is the database's schema version.
    virtual std::string GetSchemaVersion() const = 0;
    // Statement that stores an encoded row under a key.
    virtual std::string InsertOrUpdate(const std::string& table, const std::string& key,
                                       const std::vector<unsigned char>& row) const = 0;
    // Statement that reads a table restricted by a clause.
    virtual std::string Select(const std::string& table, const std::string& clause) const = 0;
    // Begins a new row for a table, dropping anything not yet finished.
    virtual void Start(const std::string& table);
    // Statements that bring the schema from the given version to the current one;
    // empty when no upgrade is needed.
    virtual std::string Upgrade(long long fromVersion) const = 0;

private:
    std::vector<unsigned char> buffer_;
};

}  // namespace vagent::common
