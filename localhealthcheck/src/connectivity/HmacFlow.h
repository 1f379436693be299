#pragma once

namespace localhealthcheck::connectivity {

// The backend flow of agent health status uploads in the common library's flow table.
constexpr int AHS_FLOW_ID = 5;

// Whether the HMAC flow for agent health status uploads is active; true when the flow
// table does not know the flow.
bool IsHmacFlowForAhsActive();

}  // namespace localhealthcheck::connectivity
