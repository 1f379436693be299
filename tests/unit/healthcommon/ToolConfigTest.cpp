/*
 * Pins the path strings the tool works with. AgentPaths gives the fixed locations of the agent,
 * and ToolConfig either derives its ten paths from a log directory and an install path or takes
 * them one by one. The expectations are literal strings, so a change to a folder or file name has
 * to be made here as well.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "healthcommon/ToolConfig.h"
#include "vagent/AgentPaths.h"

namespace hc = localhealthcheck::healthcommon;

namespace {
const std::string AGENT = "/Library/Application Support/VexlorCloudAgent";
const std::string INSTALL = "/Applications/VexlorCloudAgent.app";
}  // namespace

TEST(AgentPaths, FixedLocations) {
    EXPECT_EQ(vagent::GetPathSeparator(), "/");
    EXPECT_EQ(vagent::GetConfigBaseDirPath(), AGENT + "/Config");
    EXPECT_EQ(vagent::GetToolConfigDirPath(), AGENT + "/Config");
    EXPECT_EQ(vagent::GetDefaultLogDirPath(), AGENT + "/Logs");
    // The argument has no influence: an arbitrary path still gives the agent's own data directory.
    EXPECT_EQ(vagent::GetDataDirPath("/anything/else"), AGENT + "/Data");
    EXPECT_EQ(vagent::GetInstallPath(), INSTALL);
    // Compares addresses, not text: the function has to return a reference to one lasting string.
    EXPECT_EQ(&vagent::GetInstallPath(), &vagent::GetInstallPath()) << "built once";
    EXPECT_EQ(hc::GetLogConfigFilePath(), AGENT + "/Config/vagent-health-check-log.conf");
}

TEST(ToolConfig, DerivesTheTenPathsFromALogDirectory) {
    const struct {
        const char* what;
        std::string logDir;
        std::string installPath;
        std::string workingDir;
    } cases[] = {
        {"default", AGENT + "/Logs", INSTALL, AGENT + "/Logs/localhealthcheck"},
        {"moved", "/var/tmp/agentlogs", INSTALL, "/var/tmp/agentlogs/localhealthcheck"},
        {"trailing separator is not normalised", "/var/tmp/agentlogs/", INSTALL,
         "/var/tmp/agentlogs//localhealthcheck"},
        {"other install path", AGENT + "/Logs", "/opt/other.app", AGENT + "/Logs/localhealthcheck"},
    };
    const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z";
    for (const auto& c : cases) {
        hc::ToolConfig config;
        config.SetConfigDataFromLogDir(c.logDir, c.installPath);
        EXPECT_EQ(config.GetAgentLogDir(), c.logDir) << c.what;
        EXPECT_EQ(config.GetAgentInstallPath(), c.installPath) << c.what;
        EXPECT_EQ(config.GetLocalHealthCheckBaseDir(), c.workingDir) << c.what;
        EXPECT_EQ(config.GetLocalHealthCheckDB(), c.workingDir + "/Config.db") << c.what;
        // Built from the working directory as it stands, so a log directory ending in a slash is
        // expected to give a double slash in the paths below it, as in
        // /var/tmp/agentlogs//localhealthcheck/Config.db.
        const std::string prefix = c.workingDir + "/VexlorHealthCheckResult_";
        const std::string& json = config.GetLocalHealthResultFileJSON();
        const std::string& txt = config.GetLocalHealthResultFileTxt();
        // Fatal, because the substr calls below cut at the prefix length and would throw on a
        // shorter path.
        ASSERT_EQ(json.rfind(prefix, 0), 0u) << json;
        ASSERT_EQ(txt.rfind(prefix, 0), 0u) << txt;
        EXPECT_TRUE(std::regex_match(json.substr(prefix.size()), std::regex(stamp + "\\.json"))) << json;
        EXPECT_TRUE(std::regex_match(txt.substr(prefix.size()), std::regex(stamp + "\\.txt"))) << txt;
        // The 20 characters after the prefix are the stamp, such as 2024-05-01T09:15:02Z. Text
        // order is time order in this format, and equal stamps pass since both can be made within
        // one second.
        EXPECT_LE(json.substr(prefix.size(), 20), txt.substr(prefix.size(), 20)) << "the JSON name is stamped first";
        // The agent's own files do not depend on the log directory or the install path.
        EXPECT_EQ(config.GetAgentConfigDB(), AGENT + "/Data/Config.db") << c.what;
        EXPECT_EQ(config.GetAgentRegisterConfFile(), AGENT + "/Config/vexlor-cloud-agent.conf") << c.what;
        EXPECT_EQ(config.GetAgentCertDir(), AGENT + "/Config/cert/custom-ca.crt") << c.what;
        EXPECT_EQ(config.GetAgentConfigFile(), AGENT + "/Config/vagent.config") << c.what;
    }
}

TEST(ToolConfig, StartsEmptyAndCertificatePathChangesAlone) {
    hc::ToolConfig config;
    EXPECT_TRUE(config.GetAgentLogDir().empty());
    EXPECT_TRUE(config.GetAgentCertDir().empty());
    // Ten different values in parameter order, so two swapped fields cannot pass unnoticed.
    config.SetConfigData("1", "2", "3", "4", "5", "6", "7", "8", "9", "10");
    config.SetAgentCertDir("/ca.pem");
    EXPECT_EQ(config.GetAgentCertDir(), "/ca.pem");
    const std::string others[] = {
        config.GetAgentLogDir(),        config.GetAgentInstallPath(),          config.GetLocalHealthCheckBaseDir(),
        config.GetLocalHealthCheckDB(), config.GetLocalHealthResultFileJSON(), config.GetLocalHealthResultFileTxt(),
        config.GetAgentConfigDB(),      config.GetAgentRegisterConfFile(),     config.GetAgentConfigFile()};
    // 9 is missing because it was the certificate path, replaced above by /ca.pem; the getters are
    // listed in parameter order without it.
    const std::string expected[] = {"1", "2", "3", "4", "5", "6", "7", "8", "10"};
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(others[i], expected[i]) << "field " << i;
    }
}
