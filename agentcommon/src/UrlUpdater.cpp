/*
 * Holds a table from flow id to HMAC support, loaded from the agent's configuration file on the
 * first getInstance call. LoadFlowTable builds a new table without the lock and swaps it in whole
 * under mutex_; readers get a copy, so they never see one half filled.
 */
#include "util/UrlUpdater.h"

#include <utility>

#include <rapidjson/document.h>

#include "util/RegularFile.h"
#include "vagent/AgentPaths.h"

namespace util {

namespace {

const char* const AGENT_CONFIG_FILE_NAME = "vagent.config";

std::map<int, FlowHmacSupport> ParseFlows(const rapidjson::Document& document) {
    std::map<int, FlowHmacSupport> flows;
    auto member = document.FindMember("flows");
    if (member == document.MemberEnd() || !member->value.IsArray()) {
        return flows;
    }
    for (const auto& element : member->value.GetArray()) {
        if (!element.IsObject()) {
            continue;
        }
        auto id = element.FindMember("id");
        auto hmac = element.FindMember("hmac");
        // Both fields are required with the right type: an entry with id 7 and hmac "yes" is
        // skipped, and the others still count.
        if (id == element.MemberEnd() || !id->value.IsInt() || hmac == element.MemberEnd() || !hmac->value.IsBool()) {
            continue;
        }
        FlowHmacSupport flow;
        flow.hmacSupported = hmac->value.GetBool();
        auto name = element.FindMember("name");
        if (name != element.MemberEnd() && name->value.IsString()) {
            flow.flowName.assign(name->value.GetString(), name->value.GetStringLength());
        }
        // If an id occurs twice, the later entry wins.
        flows[id->value.GetInt()] = flow;
    }
    return flows;
}

}  // namespace

UrlUpdater& UrlUpdater::getInstance() {
    // The lambda runs inside the static's initialisation, so threads calling at the same time wait
    // until the table is loaded.
    static UrlUpdater& instance = []() -> UrlUpdater& {
        static UrlUpdater updater;
        updater.LoadFlowTable(vagent::GetConfigBaseDirPath() + vagent::GetPathSeparator() + AGENT_CONFIG_FILE_NAME);
        return updater;
    }();
    return instance;
}

std::map<int, FlowHmacSupport> UrlUpdater::GetFlowHmacSupportMap() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flows_;
}

void UrlUpdater::SetFlowHmacSupportMap(std::map<int, FlowHmacSupport> flows) {
    std::lock_guard<std::mutex> lock(mutex_);
    flows_ = std::move(flows);
}

bool UrlUpdater::LoadFlowTable(const std::string& path) {
    std::map<int, FlowHmacSupport> flows;
    bool loaded = false;
    const RegularFileContent file = ReadRegularFile(path, vagent::MAX_AGENT_CONFIG_BYTES);
    if (file.Ok()) {
        rapidjson::Document document;
        // Iterative parsing keeps deeply nested input from exhausting the stack.
        document.Parse<rapidjson::kParseIterativeFlag>(file.bytes.c_str(), file.bytes.size());
        if (!document.HasParseError() && document.IsObject()) {
            flows = ParseFlows(document);
            loaded = true;
        }
    }
    // Runs after a failure too: an unreadable or malformed file empties the table instead of
    // keeping the old entries.
    SetFlowHmacSupportMap(std::move(flows));
    return loaded;
}

}  // namespace util
