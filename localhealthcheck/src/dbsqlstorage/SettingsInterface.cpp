#include "dbsqlstorage/SettingsInterface.h"

#include <memory>
#include <utility>

#include "dbsqlstorage/ConfigDBSqlDataFormatter.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::dbsqlstorage {

std::vector<SettingsRecord> SettingsInterface::ReadRecords(const std::string& clause) {
    std::vector<SettingsRecord> records;
    storage_.ReadEach(
        "Settings", clause,
        [&records](const std::vector<unsigned char>& row) {
            SettingsRecord record(row);
            // A value cut at its NUL byte, as every C string of it would be, could cut a
            // password loose from what masks it: such a row is refused, its value unlogged.
            if (record.GetValue().find('\0') != std::string::npos) {
                vagent::common::LogWarning("Settings: corrupt row left out: the value of group ", record.GetGroup(),
                                           " item ", record.GetItem(), " holds a NUL byte");
                return;
            }
            records.push_back(std::move(record));
        },
        [](const std::string& why) { vagent::common::LogWarning("Settings: unreadable row left out: ", why); });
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

std::optional<std::string> LastValue(const std::vector<SettingsRecord>& rows) {
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows.back().GetValue();
}

}  // namespace localhealthcheck::dbsqlstorage
