/*
 * Exercises the basic health checks of a macOS agent against a throwaway installation instead of
 * the real one. A fixture supplies the conf file, a fake pkgutil, the rows of the configuration
 * database and a copied program, and the checks read them as if they were the agent's own. Arrange
 * everything the database needs first, because the first request for the checks closes the
 * database builder and opens storage on the result. Each test then runs one or more checks and
 * compares their return values, the data they stored and the errors they recorded. Results and
 * errors build up in one checks object, so tables of cases create a new fixture per case.
 */
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dbsqlstorage/ConfigDb.h"
#include "healthcommon/ToolConfig.h"
#include "macos/BasicChecks.h"
#include "support/ChildProcess.h"
#include "support/ConfigDbBuilder.h"
#include "support/LogCapture.h"
#include "support/ScratchDir.h"
#include "support/StubCommands.h"
#include "vagent/common/SqlStorage.h"

namespace hc = localhealthcheck::healthcommon;
using localhealthcheck::corehealth::BasicChecks;
using localhealthcheck::dbsqlstorage::OpenConfigDb;
using vagent::common::SqlStorage;

namespace {

// The failed version check must quote this pipeline in its error description, and the test
// compares the text in full, so any change to the command, even in spacing, has to be made here
// too.
const char* const VERSION_COMMAND = "pkgutil --pkg-info com.vexlor.cloud-agent | grep version | awk '{print $2}'";
// A stored agent id with this value counts as not provisioned, although the row exists and the
// check itself returns true.
const char* const NIL_UUID = "00000000-0000-0000-0000-000000000000";
// Expected twice in the same error, as description and as diagnostic, when the database holds no
// agent id row.
const char* const NO_ROW_TEXT = "Vexlor agent is not provisioned, DB does not have value";
// Compared character for character with the diagnostic of an unprovisioned agent, so its spelling
// must stay equal to what the checks report.
const char* const REGISTRATION_HINT =
    "Run registartion command similar to : sudo /Applications/VexlorCloudAgent.app/Contents/MacOS/"
    "vexlor-cloud-agent.sh ActivationId=XXXXXXXX CustomerId=XXXXXX LogLevel=5";

// An agent installation laid out in a temporary directory, its configuration
// database, and basic checks over them.
class AgentFixture {
public:
    // Only sets up paths. No conf file is written here, and the case of a missing conf file
    // depends on that.
    AgentFixture() {
        // The arguments are told apart by position alone, so swapping two of them still compiles.
        // Of the two database paths, the one directly in the directory is the file that the
        // builder fills; the other lies under the work directory.
        config_.SetConfigData(directory_.Path(), InstallPath(), directory_.Sub("work"),
                              directory_.Sub("work/Config.db"), directory_.Sub("work/r.json"),
                              directory_.Sub("work/r.txt"), directory_.Sub("Config.db"), ConfPath(),
                              directory_.Sub("custom-ca.crt"), directory_.Sub("vagent.config"));
    }

    std::string InstallPath() const { return directory_.Sub("VexlorCloudAgent.app"); }
    std::string ConfPath() const { return directory_.Sub("vexlor-cloud-agent.conf"); }
    std::string AgentPath() const { return InstallPath() + "/Contents/MacOS/vexlor-cloud-agent"; }
    const testsupport::ScratchDir& Directory() const { return directory_; }

    // The file name has to stay the same as in ConfPath(), or the checks would look for a file
    // that the test did not write.
    void WriteConf(const std::string& text) const { directory_.WriteFile("vexlor-cloud-agent.conf", text); }

    // A pkgutil that prints the given output and error text and exits with the status.
    void StubPkgutil(const std::string& output, const std::string& error, int status) const {
        // The script exits with 9 unless it is asked for this exact package, so a changed query
        // shows up as a failed check. Both texts become printf formats inside single quotes: a
        // backslash and n in them turn into a newline, while a single quote or a percent sign
        // would change the script or its output.
        stubs_.Add("pkgutil", "[ \"$1 $2\" = \"--pkg-info com.vexlor.cloud-agent\" ] || exit 9\nprintf '" + output +
                                  "'\nprintf '" + error + "' >&2\nexit " + std::to_string(status));
    }

    // Creates the builder on first use and then returns the same one, so rows from several calls
    // land in one database in call order. Add rows before the first call of Checks(), which closes
    // the builder.
    testsupport::ConfigDbBuilder& Db() {
        if (!builder_) {
            builder_ = std::make_unique<testsupport::ConfigDbBuilder>(directory_.Sub("Config.db"));
        }
        return *builder_;
    }

    // Later calls return the same object, so a test can call this repeatedly and still see earlier
    // results and errors.
    BasicChecks& Checks() {
        if (!checks_) {
            // Going through Db() creates the builder even for a test that adds no rows, so there
            // is a database to open. It is closed before storage opens the same file.
            Db().Close();
            storage_ = OpenConfigDb(directory_.Path());
            checks_ = std::make_unique<BasicChecks>(*storage_, config_);
        }
        return *checks_;
    }

private:
    // The order of these members matters. The constructor body needs the directory and the
    // configuration, and destruction runs in reverse: the checks go first, then the storage they
    // were built on, and the directory holding the files goes last.
    testsupport::ScratchDir directory_;
    testsupport::StubCommands stubs_;
    hc::ToolConfig config_;
    std::unique_ptr<testsupport::ConfigDbBuilder> builder_;
    std::unique_ptr<SqlStorage> storage_;
    std::unique_ptr<BasicChecks> checks_;
};

// The cases fill this by position: code, severity, description, diagnostic.
struct ExpectedError {
    hc::HealthErrorCode code;
    hc::HealthSeverity severity;
    std::string description;
    std::string diagnostic;
};

// Compares the whole error list, in the order of recording; an empty expected list demands that no
// error was recorded. The label names the case in a failure message.
void ExpectErrors(const BasicChecks& checks, const std::vector<ExpectedError>& expected, const std::string& label) {
    const auto& errors = checks.GetErrorMsg();
    // Stops here on a different count, which keeps the indexing below in range. It leaves only
    // this function, so the calling test goes on with its next statement.
    ASSERT_EQ(errors.size(), expected.size()) << label;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(errors[i].GetErrorCode(), expected[i].code) << label << " #" << i;
        EXPECT_EQ(errors[i].GetSeverity(), expected[i].severity) << label << " #" << i;
        EXPECT_EQ(errors[i].GetErrorDescription(), expected[i].description) << label << " #" << i;
        EXPECT_EQ(errors[i].GetDiagnosticChecks(), expected[i].diagnostic) << label << " #" << i;
    }
}

}  // namespace

TEST(BasicChecks, ReadsTheIdentifiersOfTheConfFile) {
    // A readable file succeeds even without the keys, which then come back as empty strings; an
    // unreadable one fails and leaves all three at NA. Spaces around the equals sign are dropped.
    // The oversized file has 19 bytes of valid setting plus 4194304 of filler, and even that
    // setting must not be reported. The FIFO has no writer, so a plain blocking open would hang
    // the test instead of failing.
    const struct {
        const char* name;
        // Prepares the conf path for the case. The lambdas capture nothing, which lets them
        // convert to this plain function pointer.
        void (*make)(const AgentFixture& agent);
        const char* activationId;
        const char* customerId;
        const char* logLevel;
        bool result;
    } cases[] = {
        {"complete",
         [](const AgentFixture& a) {
             a.WriteConf("ActivationId=act-1\nCustomerId = cust-2\nLogLevel=5\nLogFileDir=/tmp\n");
         },
         "act-1", "cust-2", "5", true},
        {"no LogLevel", [](const AgentFixture& a) { a.WriteConf("ActivationId=act-1\nCustomerId=cust-2\n"); }, "act-1",
         "cust-2", "", true},
        {"empty file", [](const AgentFixture& a) { a.WriteConf(""); }, "", "", "", true},
        {"missing file", [](const AgentFixture&) {}, "NA", "NA", "NA", false},
        {"a directory", [](const AgentFixture& a) { Poco::File(a.ConfPath()).createDirectories(); }, "NA", "NA", "NA",
         false},
        {"a FIFO", [](const AgentFixture& a) { ::mkfifo(a.ConfPath().c_str(), 0600); }, "NA", "NA", "NA", false},
        {"larger than 4 MB",
         [](const AgentFixture& a) { a.WriteConf("ActivationId=act-1\n" + std::string(4 * 1024 * 1024, '#')); }, "NA",
         "NA", "NA", false},
    };
    for (const auto& c : cases) {
        AgentFixture agent;
        c.make(agent);
        // Starts before the checks are created and run, so the lines they log are captured. Each
        // case has its own capture, which keeps the count below to a single case.
        const testsupport::LogCapture log;
        BasicChecks& checks = agent.Checks();
        EXPECT_EQ(checks.GetConfInfo(), c.result) << c.name;
        EXPECT_EQ(checks.GetAgentRegistrationData().GetActivationId(), c.activationId) << c.name;
        EXPECT_EQ(checks.GetAgentRegistrationData().GetCustomerId(), c.customerId) << c.name;
        EXPECT_EQ(checks.GetAgentRegistrationData().GetLogLevel(), c.logLevel) << c.name;
        if (c.result) {
            ExpectErrors(checks, {}, c.name);
        } else {
            ExpectErrors(
                checks,
                {{hc::CONF_FILE_UNREADABLE, hc::HIGH, "Unable to open .conf file", "Could not retrive conf details"}},
                c.name);
            // A failure must log exactly one line at this level. Searching backwards from position
            // 0 can match only at the start, so this tests a prefix and lets the line carry
            // further detail after it.
            const auto lines = log.Lines(6);
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0].rfind("Unable to open .conf file and could not retrive conf details", 0), 0u)
                << lines[0];
        }
    }
}

TEST(BasicChecks, TakesTheVersionFromThePackageDatabase) {
    // The real grep and awk work on the fake output: from "version: 1.2.3" awk prints the second
    // field, 1.2.3. Two matching lines give 1.2 and 3.4, which the check joins to 1.2-3.4. Without
    // a matching line the output is empty, and that counts as failure even though pkgutil exits
    // with 0.
    const struct {
        const char* name;
        const char* output;
        const char* error;
        int status;
        const char* version;
        bool result;
    } cases[] = {
        {"one version", "package-id: com.vexlor.cloud-agent\\nversion: 1.2.3\\nvolume: /\\n", "", 0, "1.2.3", true},
        {"two version lines", "version: 1.2\\nversion: 3.4\\n", "", 0, "1.2-3.4", true},
        {"no receipt", "", "No receipt for com.vexlor.cloud-agent found at /.", 1, "NA", false},
        {"no version line", "package-id: com.vexlor.cloud-agent\\n", "", 0, "NA", false},
    };
    for (const auto& c : cases) {
        AgentFixture agent;
        agent.StubPkgutil(c.output, c.error, c.status);
        BasicChecks& checks = agent.Checks();
        EXPECT_EQ(checks.CheckVersion(), c.result) << c.name;
        EXPECT_EQ(checks.GetGeneralChecksData().GetVersion(), c.version) << c.name;
        if (c.result) {
            ExpectErrors(checks, {}, c.name);
        } else {
            // The diagnostic is the error output of the command, so it is empty when pkgutil
            // succeeded but printed no version line.
            ExpectErrors(
                checks,
                {{hc::AGENT_COMMAND_FAILED, hc::MEDIUM,
                  std::string("Unable to fetch agent version Executing command: ") + VERSION_COMMAND, c.error}},
                c.name);
        }
    }
}

TEST(BasicChecks, WithoutPkgutilTheVersionStaysUnknown) {
    AgentFixture agent;  // this host has no pkgutil
    BasicChecks& checks = agent.Checks();
    EXPECT_FALSE(checks.CheckVersion());
    EXPECT_EQ(checks.GetGeneralChecksData().GetVersion(), "NA");
    ASSERT_EQ(checks.GetErrorMsg().size(), 1u);
    // Shells word the message for an unknown command differently, so only the command name is
    // looked for.
    EXPECT_NE(checks.GetErrorMsg()[0].GetDiagnosticChecks().find("pkgutil"), std::string::npos)
        << checks.GetErrorMsg()[0].GetDiagnosticChecks();
}

TEST(BasicChecks, RecordsTheTimeInThreeFormsAndTheFreeSpace) {
    AgentFixture agent;
    BasicChecks& checks = agent.Checks();
    EXPECT_TRUE(checks.CheckTimestamp());
    EXPECT_TRUE(checks.CheckDiskspace());
    EXPECT_TRUE(checks.CheckSchemaVersion());
    // The pattern has to match the entire string in each of the three forms. The first is UTC with
    // a T and a Z, the second has the layout of ctime, where a one-digit day is padded with a
    // space and a newline ends the text, and the third is a plain date and time without a zone.
    const auto& general = checks.GetGeneralChecksData();
    EXPECT_TRUE(std::regex_match(general.GetTimestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << general.GetTimestamp();
    EXPECT_TRUE(std::regex_match(general.GetSystemTime(),
                                 std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4}\n)")))
        << general.GetSystemTime();
    EXPECT_TRUE(std::regex_match(general.GetLocalTime(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << general.GetLocalTime();
    // The space left to unprivileged users, not the blocks reserved for root.
    struct statvfs root {};
    ASSERT_EQ(::statvfs("/", &root), 0);
    // Available blocks are counted in units of f_frsize. For example, 2621440 blocks of 4096 bytes
    // are 10737418240 bytes, or 10240 MB.
    const uint64_t expectedMb = static_cast<uint64_t>(root.f_bavail) * root.f_frsize / 1048576;
    const uint64_t reportedMb = general.GetDiskSpace();
    // Subtracts the smaller from the larger because an unsigned difference would wrap below zero.
    // The 64 MB of slack allows for other programs writing or deleting between the two readings.
    EXPECT_LE(reportedMb > expectedMb ? reportedMb - expectedMb : expectedMb - reportedMb, 64u);
    EXPECT_EQ(general.GetSchemaVersion(), 1.0F);
    ExpectErrors(checks, {}, "time and disk");
}

TEST(BasicChecks, DecidesProvisioningFromTheAgentId) {
    // The result says whether an agent id row was found, not whether the agent is provisioned.
    // Rows are handled one by one: the last sets the agent id, a nil or empty one adds an error,
    // and a real one sets the provisioned flag, which later rows leave set. So agent-1 followed by
    // the nil UUID ends with the nil UUID as id, the flag true and one error.
    const struct {
        const char* name;
        std::vector<std::string> agentIds;
        const char* agentId;
        bool provisioned;
        bool result;
        std::vector<ExpectedError> errors;
    } cases[] = {
        {"no row", {}, "NA", false, false, {{hc::NOT_PROVISIONED, hc::HIGH, NO_ROW_TEXT, NO_ROW_TEXT}}},
        {"nil UUID",
         {NIL_UUID},
         NIL_UUID,
         false,
         true,
         {{hc::NOT_PROVISIONED, hc::HIGH, "Vexlor agent is not provisioned", REGISTRATION_HINT}}},
        {"empty id",
         {""},
         "",
         false,
         true,
         {{hc::NOT_PROVISIONED, hc::HIGH, "Vexlor agent is not provisioned", REGISTRATION_HINT}}},
        {"real id", {"4f1c2d3e-aaaa-bbbb-cccc-0123456789ab"}, "4f1c2d3e-aaaa-bbbb-cccc-0123456789ab", true, true, {}},
        {"nil UUID in capitals is an id",
         {"00000000-0000-0000-0000-00000000000A"},
         "00000000-0000-0000-0000-00000000000A",
         true,
         true,
         {}},
        {"real id then nil UUID",
         {"agent-1", NIL_UUID},
         NIL_UUID,
         true,
         true,
         {{hc::NOT_PROVISIONED, hc::HIGH, "Vexlor agent is not provisioned", REGISTRATION_HINT}}},
        {"nil UUID then real id",
         {NIL_UUID, "agent-2"},
         "agent-2",
         true,
         true,
         {{hc::NOT_PROVISIONED, hc::HIGH, "Vexlor agent is not provisioned", REGISTRATION_HINT}}},
    };
    for (const auto& c : cases) {
        AgentFixture agent;
        // The agent id is stored under 1 and 3. Each of these rows shares just one of the two
        // numbers, so a lookup that ignored the other would pick up a wrong id.
        agent.Db().AddSetting(1, 8, "not the agent id").AddSetting(2, 3, "neither");
        for (const std::string& id : c.agentIds) {
            agent.Db().AddSetting(1, 3, id);
        }
        BasicChecks& checks = agent.Checks();
        EXPECT_EQ(checks.CheckProvision(), c.result) << c.name;
        EXPECT_EQ(checks.GetAgentRegistrationData().GetAgentId(), c.agentId) << c.name;
        EXPECT_EQ(checks.GetAgentRegistrationData().GetProvisioned(), c.provisioned) << c.name;
        ExpectErrors(checks, c.errors, c.name);
    }
}

TEST(BasicChecks, ReadsProviderAndConfigurationIdLastRowWinning) {
    AgentFixture present;
    // The two provider rows have the same key, and the one added later, Azure, must win.
    present.Db().AddSetting(6, 1, "AWS").AddSetting(6, 1, "Azure").AddSetting(1, 8, "cfg-uuid");
    EXPECT_TRUE(present.Checks().CheckProviderInfo());
    EXPECT_TRUE(present.Checks().CheckConfigUuidInfo());
    EXPECT_EQ(present.Checks().GetAgentRegistrationData().GetProviderName(), "Azure");
    EXPECT_EQ(present.Checks().GetAgentRegistrationData().GetConfigDbUuid(), "cfg-uuid");
    ExpectErrors(present.Checks(), {}, "present");

    AgentFixture absent;
    // Near misses again: each row shares its first number with a wanted row (6 and 1, 1 and 8) but
    // differs in the second, so both lookups must come back empty.
    absent.Db().AddSetting(6, 2, "other item").AddSetting(1, 3, "agent");
    EXPECT_FALSE(absent.Checks().CheckProviderInfo());
    EXPECT_FALSE(absent.Checks().CheckConfigUuidInfo());
    EXPECT_EQ(absent.Checks().GetAgentRegistrationData().GetProviderName(), "NA");
    EXPECT_EQ(absent.Checks().GetAgentRegistrationData().GetConfigDbUuid(), "NA");
    // Both errors are in one list, in the order of the two calls above, because Checks() returned
    // the same object each time.
    ExpectErrors(absent.Checks(),
                 {{hc::CONFIG_DB_NOT_ACCESSIBLE, hc::HIGH, "Unable to get the cloud provider information",
                   "Could not retrive cloud provider name"},
                  {hc::CONFIG_DB_NOT_ACCESSIBLE, hc::HIGH, "Unable to get the config uuid information",
                   "Could not retrive config db uuid"}},
                 "absent");
}

TEST(BasicChecks, ServiceStateFollowsARealAgentProcess) {
    AgentFixture agent;
    Poco::File(agent.InstallPath() + "/Contents/MacOS").createDirectories();
    // A copy of sleep placed at the agent's path gives a harmless process whose command line
    // contains that path, which is what the search looks for.
    Poco::File("/bin/sleep").copyTo(agent.AgentPath());
    BasicChecks& checks = agent.Checks();
    // There is no service data until CheckService() has run, so this has to stay ahead of the
    // first call.
    EXPECT_THROW(checks.GetAgentActiveData(), std::logic_error);
    {
        // The argument is 30 seconds, long enough for the checks in this block. The second half of
        // the test relies on the process being gone once the block closes.
        testsupport::ChildProcess running(agent.AgentPath(), {"30"});
        EXPECT_TRUE(checks.CheckService());
        EXPECT_EQ(checks.GetAgentActiveData().IsRunning(), "Running");
        EXPECT_EQ(checks.GetAgentActiveData().GetSoftwareInstalled(), "Installed");
        EXPECT_EQ(checks.GetAgentActiveData().GetServiceName(), "vexlor-cloud-agent");
        ExpectErrors(checks, {}, "running");
    }
    // Only the shell that runs the search still carries the path in its command line now.
    EXPECT_FALSE(checks.CheckService());
    EXPECT_EQ(checks.GetAgentActiveData().IsRunning(), "Not Running");
    EXPECT_EQ(checks.GetAgentActiveData().GetSoftwareInstalled(), "Installed");
    // The running check added no error, so this is the only entry. Its diagnostic is empty because
    // pgrep prints nothing when no process matches.
    ExpectErrors(checks,
                 {{hc::AGENT_COMMAND_FAILED, hc::MEDIUM, "Executing command: pgrep -f " + agent.AgentPath(), ""}},
                 "stopped");
}

TEST(BasicChecks, ProcessInfoRunsEveryCheckInOrderBetweenItsLogLines) {
    AgentFixture agent;
    agent.WriteConf("ActivationId=a\nCustomerId=c\nLogLevel=5\n");
    agent.StubPkgutil("version: 2.0.1\\n", "", 0);
    agent.Db().AddSetting(1, 3, "agent-id").AddSetting(6, 1, "GCP").AddSetting(1, 8, "cfg");
    const testsupport::LogCapture log;
    BasicChecks& checks = agent.Checks();
    checks.ProcessInfo();

    // Each check logs one line before and one after its work. Lines are compared whole, so a new
    // or reworded step line in the checks needs the same change here.
    const std::vector<std::string> expectedOrder = {"Checking for the .conf data",
                                                    "Completed with the .conf file information",
                                                    "Checking for the installed agent version",
                                                    "Completed with the installed agent version",
                                                    "Checking for the current timestamp",
                                                    "Completed with the current timestamp",
                                                    "Checking for the free disk space in MB",
                                                    "Completed with the free disk space in MB",
                                                    "Checking for the JSON Schema Version",
                                                    "Completed with the JSON Schema Version",
                                                    "Checking for the provisioning of agent",
                                                    "Done with the provisioning of agent",
                                                    "Retrieving the cloud provider information",
                                                    "Completed with the cloud provider information",
                                                    "Retrieving the config uuid information",
                                                    "Completed with the config uuid information",
                                                    "Checking for the background service",
                                                    "Completed with the background service check",
                                                    "Checking for the CPU Usage",
                                                    "Completed with the CPU Usage",
                                                    "Checking for the RAM Usage",
                                                    "Completed with the RAM Usage",
                                                    "Retrieving the certificate details",
                                                    "Completed with the certificate details",
                                                    "Verifying agent code signature",
                                                    "Completed agent code signature verification"};
    std::vector<std::string> stepLines;
    for (const std::string& line : log.Lines(6)) {
        // Drops other log lines, so checks may log details in between. A step line that is
        // missing, repeated or out of order still makes the final comparison fail.
        if (std::find(expectedOrder.begin(), expectedOrder.end(), line) != expectedOrder.end()) {
            stepLines.push_back(line);
        }
    }
    EXPECT_EQ(stepLines, expectedOrder);

    const auto& registration = checks.GetAgentRegistrationData();
    EXPECT_EQ(registration.GetActivationId(), "a");
    EXPECT_TRUE(registration.GetProvisioned());
    EXPECT_EQ(registration.GetProviderName(), "GCP");
    EXPECT_EQ(registration.GetConfigDbUuid(), "cfg");
    EXPECT_EQ(checks.GetGeneralChecksData().GetVersion(), "2.0.1");
    // The fixture installs no agent program here, so the service check finds nothing, yet the log
    // order above shows that the later steps still ran.
    EXPECT_EQ(checks.GetAgentActiveData().IsRunning(), "Not Running");
}
