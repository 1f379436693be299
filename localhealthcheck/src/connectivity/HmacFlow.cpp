/*
 * Answers from a local copy of the flow table, so the iterator stays valid until the return.
 */
#include "connectivity/HmacFlow.h"

#include "util/UrlUpdater.h"

namespace localhealthcheck::connectivity {

bool IsHmacFlowForAhsActive() {
    const auto flows = util::UrlUpdater::getInstance().GetFlowHmacSupportMap();
    const auto flow = flows.find(AHS_FLOW_ID);
    return flow == flows.end() ? true : flow->second.hmacSupported;
}

}  // namespace localhealthcheck::connectivity
