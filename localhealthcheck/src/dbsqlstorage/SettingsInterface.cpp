#include "dbsqlstorage/SettingsInterface.h"

#include <memory>

#include "dbsqlstorage/ConfigDBSqlDataFormatter.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::dbsqlstorage {

std::vector<SettingsRecord> SettingsInterface::ReadRecords(const std::string& clause) {
    std::vector<SettingsRecord> records;
    storage_.ReadEach(
        "Settings", clause, [&records](const std::vector<unsigned char>& row) { records.emplace_back(row); },
        [](const std::string& why) { vagent::common::LogWarning("Settings: unreadable row left out: ", why); });
    vagent::common::LogInfo("Settings: Read ", records.size(), " records from DB");
    return records;
}

std::vector<SettingsRecord> ReadSetting(vagent::common::SqlStorage& storage, SettingKey key) {
    return SettingsInterface(storage).ReadRecords(ConfigDBSqlDataFormatter::GenerateWhereClause(key.group, key.item));
}

std::vector<SettingsRecord> ReadSettingGroup(vagent::common::SqlStorage& storage, int group) {
    return SettingsInterface(storage).ReadRecords(ConfigDBSqlDataFormatter::GenerateWhereClause(group));
}

}  // namespace localhealthcheck::dbsqlstorage
