#include "connectivity/AgentIdentifiers.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include "dbsqlstorage/ConfigDBSqlDataFormatter.h"
#include "dbsqlstorage/SettingsInterface.h"
#include "healthcommon/PropertyFile.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::connectivity {

namespace {
constexpr int AGENT_SETTINGS_GROUP = 1;
constexpr int AGENT_ID_ITEM = 3;
}  // namespace

AgentIdentifiers ReadAgentIdentifiers(vagent::common::SqlStorage& storage, const healthcommon::ToolConfig& config) {
    AgentIdentifiers ids;
    dbsqlstorage::SettingsInterface settings(storage);
    for (const auto& row : settings.ReadRecords(
             dbsqlstorage::ConfigDBSqlDataFormatter::GenerateWhereClause(AGENT_SETTINGS_GROUP, AGENT_ID_ITEM))) {
        ids.agentId = row.GetValue();
    }
    const std::string& confPath = config.GetAgentRegisterConfFile();
    try {
        // The reader the basic checks use: a file they report unreadable gives no ids here.
        const Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> conf = healthcommon::LoadPropertyFile(confPath);
        ids.activationId = conf->getString("ActivationId", "");
        ids.customerId = conf->getString("CustomerId", "");
    } catch (const Poco::Exception& error) {
        vagent::common::LogTrace("Agent identifiers not read from ", confPath, ": ", error.displayText());
    }
    return ids;
}

}  // namespace localhealthcheck::connectivity
