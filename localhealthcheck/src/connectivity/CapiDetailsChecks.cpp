/*
 * Copies five values of one settings group into strings, unparsed, for the getters to hand out.
 * The constructor and ProcessInfo both go through LoadDB, which passes each record to
 * SetCapiDetails; a failed read shows only in the error list, not in a return value.
 */
#include "connectivity/CapiDetailsChecks.h"

#include <climits>

#include "dbsqlstorage/SettingsInterface.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::connectivity {

namespace {
const char* const CAPI_READ_FAILED = "could not retrive CAPI Details info from settings";
}  // namespace

CapiDetailsChecks::CapiDetailsChecks(vagent::common::SqlStorage& storage) : storage_(storage) {
    LoadDB();
}

bool CapiDetailsChecks::LoadDB() {
    const std::vector<dbsqlstorage::SettingsRecord> records =
        dbsqlstorage::ReadSettingGroup(storage_, dbsqlstorage::settings::CAPI_GROUP);
    // An empty group leaves the members as they were: empty after construction, the earlier values
    // on a later call. Each such call appends another error record, since errors_ is not cleared
    // here.
    if (records.empty()) {
        vagent::common::LogInfo(CAPI_READ_FAILED);
        errors_.emplace_back(healthcommon::DB_READ_FAILED, healthcommon::MEDIUM, CAPI_READ_FAILED,
                             "CAPIDetailsChecks:DB read failed");
    }
    for (const dbsqlstorage::SettingsRecord& record : records) {
        // An item number beyond the range of int cannot name one of the CAPI values.
        if (record.GetItem() >= INT_MIN && record.GetItem() <= INT_MAX) {
            // Without the range check the cast could wrap: with a 32-bit int, item 4294967297
            // would become 1 and overwrite the value stored for item 1.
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
        case dbsqlstorage::settings::CAPI_INTERVAL_ITEM: capiInterval_ = value; break;
        case dbsqlstorage::settings::LAST_CAPI_ITEM: lastCapi_ = value; break;
        case dbsqlstorage::settings::LAST_CAPI_ERROR_CODE_ITEM: lastCapiErrorCode_ = value; break;
        case dbsqlstorage::settings::LAST_HTTP_CODE_ITEM: lastHttpCode_ = value; break;
        case dbsqlstorage::settings::CAPI_SEQUENCE_RETRY_ITEM: capiSequenceRetry_ = value; break;
        default: break;
    }
    return true;
}

}  // namespace localhealthcheck::connectivity
