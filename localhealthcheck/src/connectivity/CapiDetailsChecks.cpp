#include "connectivity/CapiDetailsChecks.h"

#include <climits>

#include "dbsqlstorage/ConfigDBSqlDataFormatter.h"
#include "dbsqlstorage/SettingsInterface.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::connectivity {

namespace {
constexpr int CAPI_SETTINGS_GROUP = 209;
constexpr int CAPI_INTERVAL_ITEM = 1;
constexpr int LAST_CAPI_ITEM = 3;
constexpr int LAST_CAPI_ERROR_CODE_ITEM = 4;
constexpr int LAST_HTTP_CODE_ITEM = 5;
constexpr int CAPI_SEQUENCE_RETRY_ITEM = 6;
const char* const CAPI_READ_FAILED = "could not retrive CAPI Details info from settings";
}  // namespace

CapiDetailsChecks::CapiDetailsChecks(vagent::common::SqlStorage& storage) : storage_(storage) { LoadDB(); }

bool CapiDetailsChecks::LoadDB() {
    dbsqlstorage::SettingsInterface settings(storage_);
    const std::vector<dbsqlstorage::SettingsRecord> records = settings.ReadRecords(
        dbsqlstorage::ConfigDBSqlDataFormatter::GenerateWhereClause(CAPI_SETTINGS_GROUP));
    if (records.empty()) {
        vagent::common::LogInfo(CAPI_READ_FAILED);
        errors_.emplace_back(healthcommon::DB_READ_FAILED, healthcommon::MEDIUM, CAPI_READ_FAILED,
                             "CAPIDetailsChecks:DB read failed");
    }
    for (const dbsqlstorage::SettingsRecord& record : records) {
        // An item number beyond the range of int cannot name one of the CAPI values.
        if (record.GetItem() >= INT_MIN && record.GetItem() <= INT_MAX) {
            SetCapiDetails(static_cast<int>(record.GetItem()), record.GetValue());
        }
    }
    return true;
}

bool CapiDetailsChecks::ProcessInfo() {
    LoadDB();
    return true;
}

bool CapiDetailsChecks::SetCapiDetails(int item, const std::string& value) {
    switch (item) {
        case CAPI_INTERVAL_ITEM:
            capiInterval_ = value;
            break;
        case LAST_CAPI_ITEM:
            lastCapi_ = value;
            break;
        case LAST_CAPI_ERROR_CODE_ITEM:
            lastCapiErrorCode_ = value;
            break;
        case LAST_HTTP_CODE_ITEM:
            lastHttpCode_ = value;
            break;
        case CAPI_SEQUENCE_RETRY_ITEM:
            capiSequenceRetry_ = value;
            break;
        default:
            break;
    }
    return true;
}

}  // namespace localhealthcheck::connectivity
