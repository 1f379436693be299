/*
 * Builds SQL text without running it. The write statements throw, while Clear and Upgrade return
 * an empty string, so a caller of those gets no statement rather than an exception. A filtered
 * read takes two steps: GenerateWhereClause makes the condition, then Select appends it to the
 * query.
 */
#include "dbsqlstorage/ConfigDBSqlDataFormatter.h"

#include <sstream>
#include <stdexcept>

namespace localhealthcheck::dbsqlstorage {

std::string ConfigDBSqlDataFormatter::Clear() const {
    return {};
}

std::string ConfigDBSqlDataFormatter::Clear(const std::string& /*table*/) const {
    return {};
}

std::string ConfigDBSqlDataFormatter::CreateDB() const {
    throw std::runtime_error("CreateDB(tablename) is not implemented for BaselineEventSqlDataFormatter.");
}

std::string ConfigDBSqlDataFormatter::Delete(const std::string& /*table*/, const std::string& /*clause*/) const {
    throw std::runtime_error("Delete(tablename) is not implemented for BaselineEventSqlDataFormatter.");
}

std::string ConfigDBSqlDataFormatter::GetSchemaVersion() const {
    return "PRAGMA user_version";
}

std::string ConfigDBSqlDataFormatter::InsertOrUpdate(const std::string& /*table*/, const std::string& /*key*/,
                                                     const std::vector<unsigned char>& /*row*/) const {
    throw std::runtime_error("InsertOrUpdate(tablename) is not implemented for BaselineEventSqlDataFormatter.");
}

// Table and clause enter the statement unescaped, so both must come from the program itself. With
// table T and the clause for group 209 the result is "SELECT * from T  WHERE [Group]=209"; the
// doubled space is harmless to SQL.
std::string ConfigDBSqlDataFormatter::Select(const std::string& table, const std::string& clause) const {
    if (clause.empty()) {
        return "SELECT * from " + table;
    }
    if (clause == "count") {
        return "SELECT count(*) FROM " + table;
    }
    return "SELECT * from " + table + " " + clause;
}

std::string ConfigDBSqlDataFormatter::Upgrade(long long /*fromVersion*/) const {
    return {};
}

std::string ConfigDBSqlDataFormatter::GenerateWhereClause(int group, int item) {
    std::ostringstream clause;
    clause << GenerateWhereClause(group) << " AND [Item]= " << item;
    return clause.str();
}

// The brackets are needed because GROUP is an SQL keyword and would not parse as a bare column
// name.
std::string ConfigDBSqlDataFormatter::GenerateWhereClause(int group) {
    std::ostringstream clause;
    clause << " WHERE"
           << " [Group]=" << group;
    return clause.str();
}

}  // namespace localhealthcheck::dbsqlstorage
