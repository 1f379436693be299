#pragma once

#include <map>
#include <mutex>
#include <string>

namespace util {

// Whether one backend flow signs its requests.
struct FlowHmacSupport {
    bool hmacSupported = false;
    std::string flowName;
};

// The agent's table of backend flows. The process-wide instance is filled on first use
// from the "flows" array of the agent's JSON configuration ("vagent.config" in the agent's
// configuration directory), e.g.
//   "flows": [ { "id": 5, "name": "AHS", "hmac": false } ]
// A missing file or member leaves the table empty; elements without an integer "id" and a
// boolean "hmac" are skipped ("name" is optional).
class UrlUpdater {
public:
    static UrlUpdater& getInstance();

    std::map<int, FlowHmacSupport> GetFlowHmacSupportMap() const;
    void SetFlowHmacSupportMap(std::map<int, FlowHmacSupport> flows);

    // Replaces the table with the one in the JSON file at path. Returns false (table left
    // empty) when path is not a readable regular file or holds no JSON object.
    bool LoadFlowTable(const std::string& path);

private:
    UrlUpdater() = default;

    mutable std::mutex mutex_;
    std::map<int, FlowHmacSupport> flows_;
};

}  // namespace util
