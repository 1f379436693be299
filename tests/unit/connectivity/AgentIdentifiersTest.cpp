/*
 * Tests the gathering of three ids from two sources: the agent id from the settings database, the
 * customer and activation ids from key=value lines in the .conf file. Each case builds both in a
 * fresh scratch directory, points the tool's configuration there, reads the ids and compares them.
 * A source that is missing or unusable leaves its own ids empty and does not disturb the other.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "connectivity/AgentIdentifiers.h"
#include "dbsqlstorage/ConfigDb.h"
#include "support/ConfigDbBuilder.h"
#include "support/ScratchDir.h"
#include "vagent/common/SqlStorage.h"

using localhealthcheck::connectivity::AgentIdentifiers;
using localhealthcheck::connectivity::ReadAgentIdentifiers;
using localhealthcheck::healthcommon::ToolConfig;

namespace {

// An empty conf string means an empty file, unlike nullopt. confIsDirectory counts just when conf
// is nullopt.
struct IdentifierCase {
    const char* name;
    // Rows are added in this order, which decides between repeated items: {3, "first"} and then
    // {3, "second"} give "second". Item 8 has no influence on the ids.
    std::vector<std::pair<int, std::string>> agentRows;  // (item, value) of group 1
    std::optional<std::string> conf;                     // nullopt: no .conf file
    bool confIsDirectory;
    AgentIdentifiers expected;
};

TEST(AgentIdentifiersTest, ComeFromSettingsAndTheConfFileAndAreEmptyWhenMissing) {
    // In the oversized case both keys stand before the 4194304 filler characters, so a reader that
    // stopped at the bound would still find them; the empty ids show that the whole file is
    // dropped.
    const IdentifierCase cases[] = {
        {"all present",
         {{3, "agent-1"}, {8, "config-uuid"}},
         "CustomerId=cust-1\nActivationId=act-1\n",
         false,
         {"agent-1", "cust-1", "act-1"}},
        {"last agent row wins", {{3, "first"}, {3, "second"}}, "CustomerId=c\n", false, {"second", "c", ""}},
        {"nil agent id is passed on as it is",
         {{3, "00000000-0000-0000-0000-000000000000"}},
         "",
         false,
         {"00000000-0000-0000-0000-000000000000", "", ""}},
        {"no agent row, no .conf file", {}, std::nullopt, false, {"", "", ""}},
        {".conf is a directory", {{3, "agent-1"}}, std::nullopt, true, {"agent-1", "", ""}},
        // The basic checks call such a file unreadable: none of it may reach the backend.
        {".conf over the size bound",
         {{3, "agent-1"}},
         "CustomerId=cust-1\nActivationId=act-1\n#" + std::string(4 * 1024 * 1024, 'x') + "\n",
         false,
         {"agent-1", "", ""}},
    };
    for (const IdentifierCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        {
            // The enclosing block ends the builder's life before the database is opened for
            // reading.
            testsupport::ConfigDbBuilder builder(dir.Sub("Config.db"));
            for (const auto& [item, value] : c.agentRows) {
                builder.AddSetting(1, item, value);
            }
            // Same item number as the agent id but in group 2, and added last: a lookup that
            // ignored the group would return this text.
            builder.AddSetting(2, 3, "not an id");
        }
        const auto storage = localhealthcheck::dbsqlstorage::OpenConfigDb(dir.Path());
        ToolConfig config;
        // Fills in all paths from the two directories. The call after it passes every value back
        // unchanged except the eighth, the .conf path; the arguments go by position, so their
        // order matters.
        config.SetConfigDataFromLogDir(dir.Sub("logs"), dir.Sub("app"));
        // Only the .conf path matters here; point it into the test directory.
        config.SetConfigData(config.GetAgentLogDir(), config.GetAgentInstallPath(), config.GetLocalHealthCheckBaseDir(),
                             config.GetLocalHealthCheckDB(), config.GetLocalHealthResultFileJSON(),
                             config.GetLocalHealthResultFileTxt(), config.GetAgentConfigDB(),
                             dir.Sub("vexlor-cloud-agent.conf"), config.GetAgentCertDir(), config.GetAgentConfigFile());
        if (c.conf) {
            dir.WriteFile("vexlor-cloud-agent.conf", *c.conf);
        } else if (c.confIsDirectory) {
            // The path exists but cannot be read as a file, which must end like a missing file:
            // empty ids and no failure.
            ASSERT_EQ(::mkdir(dir.Sub("vexlor-cloud-agent.conf").c_str(), 0700), 0);
        }
        const AgentIdentifiers ids = ReadAgentIdentifiers(*storage, config);
        EXPECT_EQ(ids.agentId, c.expected.agentId);
        EXPECT_EQ(ids.customerId, c.expected.customerId);
        EXPECT_EQ(ids.activationId, c.expected.activationId);
    }
}

}  // namespace
