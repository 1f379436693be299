/*
 * Tests how the URL updater fills its flow table, from flow id to HMAC support and name, out of a
 * JSON file. The updater is one instance for the whole process, so each test copies the current
 * table first and puts it back as its last step. Where a load is expected to leave nothing behind,
 * a stale entry may be planted beforehand to show that the table is replaced and not added to.
 */
#include <fstream>
#include <map>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/LoopbackServers.h"
#include "util/UrlUpdater.h"
#include "vagent/AgentPaths.h"

namespace {

struct FlowCase {
    const char* name;
    const char* json;  // nullptr: no file
    bool loaded;
    std::map<int, bool> flows;
};

// The return value tells a file that gave no JSON object (false) from an object without usable
// flows (true); both end with an empty table.
TEST(UrlUpdaterTest, FlowTableIsReadFromTheAgentConfiguration) {
    // In the "bad elements" case, 7 is no object, "5" is a string id, the hmac value 1 is no
    // boolean and one element has no id. Each is dropped alone, and flow 9 after them is still
    // read.
    const FlowCase cases[] = {
        {"no file", nullptr, false, {}},
        {"not JSON", "certs: none", false, {}},
        {"root is an array", "[1, 2]", false, {}},
        {"no flows member", R"({"certs": []})", true, {}},
        {"flows not an array", R"({"flows": {"5": true}})", true, {}},
        {"two flows",
         R"({"flows": [{"id": 5, "name": "AHS", "hmac": false}, {"id": 2, "hmac": true}]})",
         true,
         {{5, false}, {2, true}}},
        {"bad elements skipped",
         R"({"flows": [7, {"id": "5", "hmac": true}, {"id": 6, "hmac": 1}, {"hmac": true}, {"id": 9, "hmac": true}]})",
         true,
         {{9, true}}},
        {"repeated flow: last wins",
         R"({"flows": [{"id": 5, "hmac": true}, {"id": 5, "hmac": false}]})",
         true,
         {{5, false}}},
    };
    util::UrlUpdater& updater = util::UrlUpdater::getInstance();
    const auto saved = updater.GetFlowHmacSupportMap();
    testsupport::ScratchDir dir;
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects flow 1, so a table left untouched by a failed load would show up in the
        // comparison.
        updater.SetFlowHmacSupportMap({{1, {true, "stale"}}});
        const std::string path = dir.Sub("vagent.config");
        // The name is reused, so a case without a file has to find none, whatever ran before it.
        std::remove(path.c_str());
        if (c.json != nullptr) {
            // The temporary stream closes at the end of this statement, so the text is on file
            // before it is loaded.
            std::ofstream(path) << c.json;
        }
        EXPECT_EQ(updater.LoadFlowTable(path), c.loaded);
        std::map<int, bool> flows;
        for (const auto& [id, flow] : updater.GetFlowHmacSupportMap()) {
            flows[id] = flow.hmacSupported;
        }
        EXPECT_EQ(flows, c.flows);
    }
    updater.SetFlowHmacSupportMap(saved);
}

TEST(UrlUpdaterTest, PathThatIsNoRegularFileOrTooLargeGivesAnEmptyTable) {
    util::UrlUpdater& updater = util::UrlUpdater::getInstance();
    const auto saved = updater.GetFlowHmacSupportMap();
    testsupport::ScratchDir dir;
    const std::string fifo = dir.Sub("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A valid table that only its size keeps from being read.
    const std::string flows = R"({"flows": [{"id": 5, "hmac": true}]})";
    // JSON allows trailing spaces, so the text stays valid while it is longer than the bound by
    // the length of the flows text.
    const std::string large = dir.Write("large.config", flows + std::string(vagent::MAX_AGENT_CONFIG_BYTES, ' '));
    for (const std::string& path : {dir.Path(), fifo, large}) {
        updater.SetFlowHmacSupportMap({{1, {true, "stale"}}});
        EXPECT_FALSE(updater.LoadFlowTable(path)) << path;  // a FIFO would block an open()
        EXPECT_TRUE(updater.GetFlowHmacSupportMap().empty()) << path;
    }
    updater.SetFlowHmacSupportMap(saved);
}

TEST(UrlUpdaterTest, DeeplyNestedDocumentIsRejectedWithoutExhaustingTheStack) {
    util::UrlUpdater& updater = util::UrlUpdater::getInstance();
    const auto saved = updater.GetFlowHmacSupportMap();
    testsupport::ScratchDir dir;
    const std::size_t depth = 1000000;
    // A reader that recursed per level would need a million nested calls. The text stays a
    // balanced object whose flows array holds one element that is no object, hence a successful
    // load with no flows. Its roughly 2,000,000 bytes must stay within MAX_AGENT_CONFIG_BYTES, or
    // the load would return false.
    const std::string nested = "{\"flows\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    std::ofstream(dir.Sub("vagent.config")) << nested;
    EXPECT_TRUE(updater.LoadFlowTable(dir.Sub("vagent.config")));
    EXPECT_TRUE(updater.GetFlowHmacSupportMap().empty());
    updater.SetFlowHmacSupportMap(saved);
}

TEST(UrlUpdaterTest, FlowNameIsKept) {
    util::UrlUpdater& updater = util::UrlUpdater::getInstance();
    const auto saved = updater.GetFlowHmacSupportMap();
    testsupport::ScratchDir dir;
    std::ofstream(dir.Sub("vagent.config")) << R"({"flows": [{"id": 5, "name": "AHS", "hmac": true}]})";
    // Has to stop the test on failure, because at(5) below throws when the flow is missing.
    ASSERT_TRUE(updater.LoadFlowTable(dir.Sub("vagent.config")));
    EXPECT_EQ(updater.GetFlowHmacSupportMap().at(5).flowName, "AHS");
    updater.SetFlowHmacSupportMap(saved);
}

}  // namespace
