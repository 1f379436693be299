/*
 * Gathers the ids from two sources, the Settings table for the agent id and the agent's .conf file
 * for the other two, into one struct that starts out empty. The sources fail independently, so an
 * unreadable .conf file still leaves the agent id in the result.
 */
#include "connectivity/AgentIdentifiers.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include "dbsqlstorage/SettingsInterface.h"
#include "healthcommon/PropertyFile.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::connectivity {

AgentIdentifiers ReadAgentIdentifiers(vagent::common::SqlStorage& storage, const healthcommon::ToolConfig& config) {
    AgentIdentifiers ids;
    ids.agentId =
        dbsqlstorage::LastValue(dbsqlstorage::ReadSetting(storage, dbsqlstorage::settings::AGENT_ID)).value_or("");
    const std::string& confPath = config.GetAgentRegisterConfFile();
    try {
        // The reader the basic checks use: a file they report unreadable gives no ids here.
        const Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> conf = healthcommon::LoadPropertyFile(confPath);
        // A key the file lacks gives an empty string through the default, not an exception.
        ids.activationId = conf->getString("ActivationId", "");
        ids.customerId = conf->getString("CustomerId", "");
    } catch (const Poco::Exception& error) {
        vagent::common::LogTrace("Agent identifiers not read from ", confPath, ": ", error.displayText());
    }
    return ids;
}

}  // namespace localhealthcheck::connectivity
