#pragma once

#include <string>
#include <vector>

#include "vagent/common/SqlDataFormatter.h"

namespace localhealthcheck::dbsqlstorage {

// Statements for the agent's configuration database. The tool only reads it:
// every write statement is refused with an exception.
class ConfigDBSqlDataFormatter : public vagent::common::SqlDataFormatter {
public:
    ~ConfigDBSqlDataFormatter() override = default;

    std::string Clear() const override;
    std::string Clear(const std::string& table) const override;
    std::string CreateDB() const override;
    std::string Delete(const std::string& table, const std::string& clause) const override;
    std::string GetSchemaVersion() const override;
    std::string InsertOrUpdate(const std::string& table, const std::string& key,
                               const std::vector<unsigned char>& row) const override;
    // clause: a text from GenerateWhereClause, empty for every row, or "count".
    std::string Select(const std::string& table, const std::string& clause) const override;
    std::string Upgrade(long long fromVersion) const override;

    // " WHERE [Group]=<group> AND [Item]= <item>"
    static std::string GenerateWhereClause(int group, int item);
    // " WHERE [Group]=<group>"
    static std::string GenerateWhereClause(int group);
};

}  // namespace localhealthcheck::dbsqlstorage
