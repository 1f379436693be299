#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dbsqlstorage/SettingKeys.h"
#include "dbsqlstorage/SettingsRecord.h"
#include "vagent/common/SqlStorage.h"

namespace localhealthcheck::dbsqlstorage {

// Reads rows of the Settings table.
class SettingsInterface {
public:
    explicit SettingsInterface(vagent::common::SqlStorage& storage) : storage_(storage) {}

    // Rows matching the clause (from ConfigDBSqlDataFormatter::GenerateWhereClause, or
    // empty for the whole table), in storage order. A value of any type reads as text; a
    // row whose group or item is no integer cannot be addressed and is left out with a
    // warning line, and so is a row whose value holds a NUL byte (its value not logged).
    // Exceptions of the storage and of the decoding pass through.
    std::vector<SettingsRecord> ReadRecords(const std::string& clause);

private:
    vagent::common::SqlStorage& storage_;
};

// The rows of one setting, and of one whole group, as ReadRecords gives them.
std::vector<SettingsRecord> ReadSetting(vagent::common::SqlStorage& storage, SettingKey key);
std::vector<SettingsRecord> ReadSettingGroup(vagent::common::SqlStorage& storage, int group);

// The value of the last of the rows, the one that wins when a setting is stored more than
// once; none without rows.
std::optional<std::string> LastValue(const std::vector<SettingsRecord>& rows);

}  // namespace localhealthcheck::dbsqlstorage
