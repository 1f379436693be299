/*
 * Reads Settings rows through the storage and decodes them into SettingsRecord objects. The two
 * free functions build the clause for one key or a whole group and pass it to ReadRecords.
 */
#include "dbsqlstorage/SettingsInterface.h"

#include <memory>

#include "dbsqlstorage/ConfigDBSqlDataFormatter.h"
#include "vagent/common/LogLine.h"
#include "vagent/common/SqlRowIterator.h"

namespace localhealthcheck::dbsqlstorage {

std::vector<SettingsRecord> SettingsInterface::ReadRecords(const std::string& clause) {
    std::vector<SettingsRecord> records;
    const std::unique_ptr<vagent::common::SqlReadResult> result = storage_.Read("Settings", clause);
    for (const std::string& unreadable : result->unreadableRows) {
        // The description goes to the log alone; the caller sees just a shorter result.
        vagent::common::LogWarning("Settings: unreadable row left out: ", unreadable);
    }
    vagent::common::SqlRowIterator rows(result->resultSet);
    // An empty row means the end of the result set.
    for (std::vector<unsigned char> row = rows.Next(); !row.empty(); row = rows.Next()) {
        records.emplace_back(row);
    }
    vagent::common::LogInfo("Settings: Read ", records.size(), " records from DB");
    return records;
}

// Returns a vector because nothing here narrows the result to one row; callers must handle an
// empty one.
std::vector<SettingsRecord> ReadSetting(vagent::common::SqlStorage& storage, SettingKey key) {
    return SettingsInterface(storage).ReadRecords(ConfigDBSqlDataFormatter::GenerateWhereClause(key.group, key.item));
}

std::vector<SettingsRecord> ReadSettingGroup(vagent::common::SqlStorage& storage, int group) {
    return SettingsInterface(storage).ReadRecords(ConfigDBSqlDataFormatter::GenerateWhereClause(group));
}

}  // namespace localhealthcheck::dbsqlstorage
