#pragma once

namespace localhealthcheck::dbsqlstorage {

// Where one value lives in the Settings table of Config.db.
struct SettingKey {
    int group;
    int item;
};

// Every setting the checks read, by the agent's group and item numbers.
namespace settings {

constexpr int AGENT_GROUP = 1;
constexpr SettingKey AGENT_ID{AGENT_GROUP, 3};
constexpr SettingKey CONFIG_DB_UUID{AGENT_GROUP, 8};

// Read as a whole group; the items are told apart by number.
constexpr int WEB_SERVICE_GROUP = 2;
constexpr int WEB_SERVICE_URL_ITEM = 1;
constexpr int WEB_SERVICE_PORT_ITEM = 2;
constexpr int WEB_SERVICE_SECURE_ITEM = 3;

constexpr int PROXY_GROUP = 4;
constexpr SettingKey PROXY_ORDER{PROXY_GROUP, 120};
constexpr SettingKey DIRECT_CONNECTION{PROXY_GROUP, 123};

constexpr int PROVIDER_GROUP = 6;
constexpr SettingKey PROVIDER_NAME{PROVIDER_GROUP, 1};

constexpr int PATCH_GROUP = 8;
constexpr SettingKey PATCH_ENABLED{PATCH_GROUP, 1};

// Read as a whole group; the items are told apart by number.
constexpr int CAPI_GROUP = 209;
constexpr int CAPI_INTERVAL_ITEM = 1;
constexpr int LAST_CAPI_ITEM = 3;
constexpr int LAST_CAPI_ERROR_CODE_ITEM = 4;
constexpr int LAST_HTTP_CODE_ITEM = 5;
constexpr int CAPI_SEQUENCE_RETRY_ITEM = 6;

}  // namespace settings

}  // namespace localhealthcheck::dbsqlstorage
