#pragma once

#include <string>

#include "healthcommon/ToolConfig.h"
#include "vagent/common/SqlStorage.h"

namespace localhealthcheck::connectivity {

// The identifiers the backend probe speaks for: the agent id and the customer and
// activation ids. Empty where the agent has none (never a report placeholder).
struct AgentIdentifiers {
    std::string agentId;
    std::string customerId;
    std::string activationId;
};

// Reads the identifiers from where the basic checks read them, before those run: the agent
// id from Settings group 1 item 3 (the last row's value), the customer and activation ids
// from the keys "CustomerId" and "ActivationId" of the agent's .conf file. Records no error
// (the basic checks report what is missing); a .conf file that cannot be read gives empty
// ids. Exceptions of the Settings read pass through.
AgentIdentifiers ReadAgentIdentifiers(vagent::common::SqlStorage& storage, const healthcommon::ToolConfig& config);

}  // namespace localhealthcheck::connectivity
