/*
 * Runs InitTool's setup steps on a scratch directory laid out like an agent's: loading the log
 * configuration, making a working directory with a copy of the agent database, reading the agent's
 * conf file and picking the CA file. InitTool works on the ToolConfig it is given, so paths
 * changed by AgentConf and PopulateCAPath are read back from config_. A failure can show in the
 * return value, an ErrorContext record, the log and the console streams, and the tests compare
 * those texts closely. Looped cases share one fixture, so they put its files or paths back before
 * each round.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "healthcommon/InitTool.h"
#include "healthcommon/Platform.h"
#include "healthcommon/RunAbandoned.h"
#include "healthcommon/ToolConfig.h"
#include "support/ConfigDbBuilder.h"
#include "support/FileContent.h"
#include "support/LogToFile.h"
#include "support/ScratchDir.h"
#include "support/StreamCapture.h"

namespace hc = localhealthcheck::healthcommon;
using testsupport::StreamCapture;

using testsupport::ReadAll;

namespace {

const std::string INSTALL_PATH = "/Applications/VexlorCloudAgent.app";
// The CA path a run starts with. The PopulateCAPath tests look for it unchanged to tell a kept
// default from one that was replaced or emptied.
const std::string DEFAULT_CERT = "/Library/Application Support/VexlorCloudAgent/Config/cert/custom-ca.crt";

// Paths of a run laid out inside a scratch directory: logs/ (the log directory),
// data/Config.db (the agent database), config/ (the agent's configuration files).
class InitToolTest : public ::testing::Test {
protected:
    // Makes the parent directories but not logs/localhealthcheck, which CreateWorkingDirectory has
    // to create itself.
    InitToolTest() {
        Poco::File(dir_.Sub("logs")).createDirectory();
        Poco::File(dir_.Sub("data")).createDirectory();
        Poco::File(dir_.Sub("config")).createDirectory();
        SetPaths(dir_.Sub("logs/localhealthcheck"));
    }
    // A destructor's body runs before the members are destroyed, so the log channels are dropped
    // while dir_ still exists.
    ~InitToolTest() override { testsupport::LogToFile::DropAllChannels(); }

    // Also called in the middle of a test to undo what AgentConf did to config_. The short result
    // names r.json and r.txt let a test see whether AgentConf gave the result files new names.
    void SetPaths(const std::string& workingDir) {
        config_.SetConfigData(dir_.Sub("logs"), INSTALL_PATH, workingDir, workingDir + "/Config.db",
                              workingDir + "/r.json", workingDir + "/r.txt", dir_.Sub("data/Config.db"),
                              dir_.Sub("config/vexlor-cloud-agent.conf"), DEFAULT_CERT,
                              dir_.Sub("config/vagent.config"));
    }

    // Uses EXPECT, as ASSERT cannot be used in a function that returns a value. With no record it
    // hands back a default one, so the caller's comparisons fail readably instead of reading the
    // front of an empty list. That record is static because a reference to it is returned.
    const hc::ErrorContext& OnlyError(const hc::InitTool& tool) {
        EXPECT_EQ(tool.GetErrorMsgs().size(), 1u);
        static const hc::ErrorContext none;
        return tool.GetErrorMsgs().empty() ? none : tool.GetErrorMsgs().front();
    }

    testsupport::ScratchDir dir_;
    hc::ToolConfig config_;
};

// lstat looks at the link itself. A check that follows links would take a dangling one for absent,
// leave it there, and the next symlink or mkfifo on that path would fail. remove(true) also
// deletes a directory with its content.
void RemoveIfPresent(const std::string& path) {
    struct stat info = {};
    if (::lstat(path.c_str(), &info) == 0) {
        Poco::File(path).remove(true);
    }
}

// EXPECT rather than ASSERT throughout, so one run reports each field that differs.
void ExpectError(const hc::ErrorContext& error, hc::HealthErrorCode code, hc::HealthSeverity severity,
                 const std::string& description, const std::string& diagnostic) {
    EXPECT_EQ(error.GetErrorCode(), code);
    EXPECT_EQ(error.GetSeverity(), severity);
    EXPECT_EQ(error.GetErrorDescription(), description);
    EXPECT_EQ(error.GetDiagnosticChecks(), diagnostic);
}

}  // namespace

// ---- InitLogger ----

TEST_F(InitToolTest, InitLoggerWithoutConfigurationSaysSoInOneLine) {
    // Nothing is written at this path, so the log configuration really is absent.
    const std::string missing = dir_.Sub("config/vagent-health-check-log.conf");
    hc::InitTool tool(config_, missing);
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    EXPECT_FALSE(tool.InitLogger());
    // Both streams are captured to show that the line goes to stderr alone. The record below
    // carries the same text without the newline.
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(err.Text(), "Error: Log config file : " + missing + " doesn't exit\n");
    ExpectError(OnlyError(tool), hc::LOG_CONFIG_MISSING, hc::FATAL,
                "Error: Log config file : " + missing + " doesn't exit", "ToolInitialSetup");
}

TEST_F(InitToolTest, InitLoggerRejectsAnInvalidConfiguration) {
    // The file exists and can be read, so the failure has to come from its content.
    hc::InitTool tool(config_, dir_.Write("config/bad-log.conf", "no logging here\n"));
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    EXPECT_FALSE(tool.InitLogger());
    // rfind with position 0 can match at the start only, which makes this a prefix test. What
    // follows the two expected lines is left open and printed if the test fails.
    EXPECT_EQ(err.Text().rfind("Error: The log config is invalid\nlog configuration without logging.loggers", 0), 0u)
        << err.Text();
    EXPECT_EQ(out.Text(), "");
    ExpectError(OnlyError(tool), hc::LOGGER_INIT_FAILED, hc::FATAL, "Error: Logger initialization failed",
                "ToolInitialSetup");
}

TEST_F(InitToolTest, InitLoggerAcceptsAValidConfiguration) {
    const testsupport::LogToFile log(dir_.Path(), "error");
    hc::InitTool tool(config_, log.ConfigFile());
    EXPECT_TRUE(tool.InitLogger());
    EXPECT_TRUE(tool.GetErrorMsgs().empty());
}

// ---- CreateWorkingDirectory ----

TEST_F(InitToolTest, WorkingDirectoryIsCreatedAndAStaleCopyReplaced) {
    // Plain text is enough here: the copy succeeds with the same content although the source is no
    // SQLite database.
    dir_.Write("data/Config.db", "agent database");
    hc::InitTool tool(config_);
    ASSERT_TRUE(tool.CreateWorkingDirectory());
    EXPECT_EQ(ReadAll(config_.GetLocalHealthCheckDB()), "agent database");

    // The second call is made on the same InitTool, which already has the directory open. A
    // different one would be refused while this one lives.
    dir_.Write("data/Config.db", "newer agent database");
    ASSERT_TRUE(tool.CreateWorkingDirectory()) << "an existing directory and copy";
    EXPECT_EQ(ReadAll(config_.GetLocalHealthCheckDB()), "newer agent database");
    EXPECT_TRUE(tool.GetErrorMsgs().empty());
}

TEST_F(InitToolTest, WorkingDirectoryProblemsAreRecordedAndLogged) {
    const std::string workingDir = config_.GetLocalHealthCheckBaseDir();
    const std::string copy = config_.GetLocalHealthCheckDB();
    const struct {
        const char* what;
        // The lambdas capture nothing, so they convert to a plain function pointer and get the
        // scratch directory as an argument.
        void (*prepare)(const testsupport::ScratchDir&);
        hc::HealthErrorCode code;
        std::string description;
        // Kept apart from description because the two differ: the log line starts with its level,
        // and for the database cases it has a space before the path where the record has none.
        std::string logLine;
    } cases[] = {
        {"a file in its place", [](const testsupport::ScratchDir& d) { d.Write("logs/localhealthcheck", "x"); },
         hc::WORKING_DIRECTORY_FAILED, "Not a directory: " + workingDir, "Error Not a directory: " + workingDir},
        {"agent database missing", [](const testsupport::ScratchDir&) {}, hc::CONFIG_DB_NOT_ACCESSIBLE,
         "Config.db is not accessible" + copy, "Error Config.db is not accessible " + copy},
        {"agent database a dangling link",
         [](const testsupport::ScratchDir& d) {
             // The link exists but its target does not, and this must be reported just like a
             // missing file. A failed ASSERT here leaves only the lambda, not the test.
             ASSERT_EQ(::symlink(d.Sub("data/none").c_str(), d.Sub("data/Config.db").c_str()), 0);
         },
         hc::CONFIG_DB_NOT_ACCESSIBLE, "Config.db is not accessible" + copy,
         "Error Config.db is not accessible " + copy},
    };
    for (const auto& c : cases) {
        // A new directory for each case gives a new log, so log.Lines() holds the lines of this
        // case alone.
        testsupport::ScratchDir scratch;
        const testsupport::LogToFile log(scratch.Path(), "error");
        // Must come before prepare. The file that the first case puts in place of the directory
        // would otherwise make the later cases fail with "Not a directory" before the database is
        // looked at.
        RemoveIfPresent(workingDir);
        c.prepare(dir_);
        hc::InitTool tool(config_);
        EXPECT_FALSE(tool.CreateWorkingDirectory()) << c.what;
        // ASSERT, because the next line indexes the list and would read past its end if it were
        // empty.
        ASSERT_EQ(tool.GetErrorMsgs().size(), 1u) << c.what;
        ExpectError(tool.GetErrorMsgs()[0], c.code, hc::FATAL, c.description, "ToolInitialSetup:workingDir");
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.logLine}) << c.what;
    }
}

// Without the lock the run works on a copy of its own name, and its texts say so.
TEST_F(InitToolTest, ARunWithoutTheLockNamesTheCopyItUses) {
    // The process id is appended to the usual name, so process 4321 would use Config.db.4321.
    const std::string ownCopy = config_.GetLocalHealthCheckDB() + "." + std::to_string(::getpid());
    // Stands in for the lock call and fails every time with ENOLCK. That says no lock can be had,
    // which is different from another run holding it, so the run goes on with a copy of its own
    // instead of giving up.
    const auto noLock = [](int, int) {
        errno = ENOLCK;
        return -1;
    };
    {
        const testsupport::LogToFile log(dir_.Path(), "error");
        hc::InitTool tool(config_, log.ConfigFile(), noLock);
        // No agent database exists yet, so the call fails and its texts can be checked for the
        // name of the copy.
        EXPECT_FALSE(tool.CreateWorkingDirectory());
        ExpectError(OnlyError(tool), hc::CONFIG_DB_NOT_ACCESSIBLE, hc::FATAL, "Config.db is not accessible" + ownCopy,
                    "ToolInitialSetup:workingDir");
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"Error Config.db is not accessible " + ownCopy});
    }
    // With a database in place the same lockless setup succeeds, which shows that the failure
    // above came from the absent database and not from the lock.
    testsupport::ConfigDbBuilder(dir_.Sub("data/Config.db")).AddSetting(1, 3, "agent-1");
    hc::InitTool tool(config_, dir_.Sub("config/none.conf"), noLock);
    EXPECT_TRUE(tool.CreateWorkingDirectory());
    EXPECT_TRUE(Poco::File(ownCopy).exists());
}

TEST_F(InitToolTest, AgentDatabaseThatIsNoRegularFileIsNotAccessible) {
    const std::string agentDb = dir_.Sub("data/Config.db");
    const std::string copy = config_.GetLocalHealthCheckDB();
    const struct {
        const char* what;
        std::string irregular;  // the path made a FIFO, directory or link to a device
        void (*prepare)(const std::string& path);
    } cases[] = {
        {"FIFO", agentDb, [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"directory", agentDb, [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
        {"link to /dev/zero", agentDb, [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
        {"FIFO as its -wal", agentDb + "-wal", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"FIFO as its -journal", agentDb + "-journal",
         [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    // An odd side file counts as much as an odd database: a FIFO named Config.db-wal or
    // Config.db-journal makes the whole database inaccessible.
    for (const auto& c : cases) {
        testsupport::ScratchDir scratch;
        const testsupport::LogToFile log(scratch.Path(), "error");
        // An earlier case may have left something at any of the three paths, and mkfifo, mkdir and
        // symlink all fail on a path that exists.
        for (const std::string& path : {agentDb, agentDb + "-wal", agentDb + "-journal"}) {
            RemoveIfPresent(path);
        }
        // For the side file cases the database itself must be sound, so that only the side file
        // can be the cause. In the other cases prepare needs the path free.
        if (c.irregular != agentDb) {
            testsupport::ConfigDbBuilder(agentDb).AddSetting(1, 3, "agent-1");
        }
        c.prepare(c.irregular);
        hc::InitTool tool(config_);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(tool.CreateWorkingDirectory()) << c.what;
        // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never
        // ends, so neither may be treated like an ordinary file. Ten seconds is a loose limit that
        // a prompt refusal stays well under.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
        ExpectError(OnlyError(tool), hc::CONFIG_DB_NOT_ACCESSIBLE, hc::FATAL, "Config.db is not accessible" + copy,
                    "ToolInitialSetup:workingDir");
        // The first line names the copy that could not be made, the second the path that caused
        // it, which for a side file is the -wal or -journal and not the database.
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Error Config.db is not accessible " + copy,
                                                         "Error " + c.irregular + " is not a regular file"}))
            << c.what;
        EXPECT_FALSE(Poco::File(copy).exists()) << c.what;
    }
}

TEST_F(InitToolTest, NoConsistentStateWithinTheBoundIsAFailedCopy) {
    const std::string agentDb = dir_.Sub("data/Config.db");
    testsupport::ConfigDbBuilder(agentDb).AddSetting(1, 3, "agent-1");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(agentDb.c_str(), &writer), SQLITE_OK);
    // An exclusive transaction in the default journal mode keeps other connections from reading.
    // It stays open during the whole call below, so waiting cannot help and the tool has to give
    // up by itself.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const testsupport::LogToFile log(dir_.Path(), "error");
    hc::InitTool tool(config_);
    EXPECT_FALSE(tool.CreateWorkingDirectory());
    // Closed only after the call, since closing the connection rolls back the transaction and
    // frees the lock.
    sqlite3_close_v2(writer);
    const std::string copy = config_.GetLocalHealthCheckDB();
    // A locked database is there and is a regular file, so the code is CONFIG_DB_COPY_FAILED and
    // not CONFIG_DB_NOT_ACCESSIBLE.
    ExpectError(OnlyError(tool), hc::CONFIG_DB_COPY_FAILED, hc::FATAL, "Failed to copy config.db file " + copy,
                "ToolInitialSetup:workingDir");
    // Here the cause is logged first and the failed copy second, the reverse of the order for a
    // file that is not regular.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Error No consistent state of " + agentDb + ": database is locked",
                                                     "Error Failed to copy config.db file " + copy}));
    EXPECT_FALSE(Poco::File(copy).exists());
}

// A database that is there but cannot be opened (a socket) cannot be copied: the run is
// abandoned, with no record.
TEST_F(InitToolTest, AgentDatabaseThatCannotBeOpenedAbandonsTheRun) {
    const std::string agentDb = dir_.Sub("data/Config.db");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Strictly less, to leave room for the closing zero. The copy below adds none, but address was
    // zeroed, so the byte after the path is already 0.
    ASSERT_LT(agentDb.size(), sizeof address.sun_path);
    agentDb.copy(address.sun_path, agentDb.size());
    // Binding is what creates the socket file at the database's path. There is no need to listen,
    // as nothing connects to it.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    hc::InitTool tool(config_);
    const std::string copy = config_.GetLocalHealthCheckDB();
    // A try block instead of EXPECT_THROW, because the text of the exception is checked too.
    // ADD_FAILURE catches the case where the call returns normally.
    try {
        tool.CreateWorkingDirectory();
        ADD_FAILURE() << "no exception";
    } catch (const hc::RunAbandoned& abandoned) {
        // The error text after it is the system's own.
        const std::string prefix = "Failed to copy config.db file " + copy + ": " + agentDb + ": ";
        EXPECT_EQ(std::string(abandoned.what()).rfind(prefix, 0), 0u) << abandoned.what();
    }
    ::close(listener);
    EXPECT_TRUE(tool.GetErrorMsgs().empty());
    EXPECT_FALSE(Poco::File(copy).exists());
}

TEST_F(InitToolTest, LinkInPlaceOfTheWorkingDirectoryIsNotFollowed) {
    dir_.Write("data/Config.db", "agent database");
    Poco::File(dir_.Sub("elsewhere")).createDirectory();
    dir_.Write("elsewhere/Config.db", "not ours");
    // The link leads to a real directory, so a check that follows links would accept it. The
    // expected "Not a directory" shows that the link itself is judged.
    ASSERT_EQ(::symlink(dir_.Sub("elsewhere").c_str(), config_.GetLocalHealthCheckBaseDir().c_str()), 0);
    hc::InitTool tool(config_);
    EXPECT_FALSE(tool.CreateWorkingDirectory());
    ExpectError(OnlyError(tool), hc::WORKING_DIRECTORY_FAILED, hc::FATAL,
                "Not a directory: " + config_.GetLocalHealthCheckBaseDir(), "ToolInitialSetup:workingDir");
    // Had the link been followed, the copy would have replaced this file, which has the same name
    // as the copy.
    EXPECT_EQ(ReadAll(dir_.Sub("elsewhere/Config.db")), "not ours");
}

TEST_F(InitToolTest, CopyNeverWritesThroughALinkLeftInItsPlace) {
    dir_.Write("data/Config.db", "agent database");
    dir_.Write("outside.txt", "keep me");
    Poco::File(config_.GetLocalHealthCheckBaseDir()).createDirectory();
    // This time the directory is real and only the copy's name is a link. Opening that name for
    // writing would empty outside.txt and fill it with the database.
    ASSERT_EQ(::symlink(dir_.Sub("outside.txt").c_str(), config_.GetLocalHealthCheckDB().c_str()), 0);
    hc::InitTool tool(config_);
    ASSERT_TRUE(tool.CreateWorkingDirectory());
    EXPECT_EQ(ReadAll(dir_.Sub("outside.txt")), "keep me");
    // The link has to be replaced by a file of its own, so checking the content alone would not
    // do: reading through a link would show the same text.
    EXPECT_FALSE(Poco::File(config_.GetLocalHealthCheckDB()).isLink());
    EXPECT_EQ(ReadAll(config_.GetLocalHealthCheckDB()), "agent database");
}

TEST_F(InitToolTest, WorkingDirectoryNotTrustedOrInUseIsRecordedAndLoggedAndLeftAlone) {
    const std::string workingDir = config_.GetLocalHealthCheckBaseDir();
    dir_.Write("data/Config.db", "agent database");
    hc::InitTool holder(config_);
    // holder lives to the end of the test and keeps the directory in use for both later attempts.
    // It only opens the directory and makes no copy, which the last check relies on.
    ASSERT_EQ(holder.OpenWorkingDirectory(), hc::WorkingDirectory::Outcome::READY);
    {
        const testsupport::LogToFile log(dir_.Path(), "error");
        hc::InitTool second(config_);
        EXPECT_FALSE(second.CreateWorkingDirectory());
        const std::string description = "Working directory in use by another health check run: " + workingDir;
        ExpectError(OnlyError(second), hc::WORKING_DIRECTORY_FAILED, hc::FATAL, description,
                    "ToolInitialSetup:workingDir");
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"Error " + description});
        // A refused run must not keep a directory it could go on to write in.
        EXPECT_EQ(second.GetWorkingDirectory(), nullptr);
    }
    ::chmod(workingDir.c_str(), 0777);
    // The directory is now writable by everyone and still held by holder. The outcome is
    // NOT_TRUSTED and not "in use", so the permissions decide before the lock does.
    hc::InitTool third(config_);
    EXPECT_EQ(third.OpenWorkingDirectory(), hc::WorkingDirectory::Outcome::NOT_TRUSTED);
    ExpectError(OnlyError(third), hc::WORKING_DIRECTORY_FAILED, hc::FATAL,
                "Working directory not trusted (writable by group or others): " + workingDir,
                "ToolInitialSetup:workingDir");
    EXPECT_FALSE(Poco::File(config_.GetLocalHealthCheckDB()).exists()) << "no copy in either case";
}

TEST_F(InitToolTest, MissingParentOfTheWorkingDirectoryThrows) {
    // Only the last part of the path is created, not its parents. An absent parent is thrown as
    // std::system_error instead of being recorded as an ErrorContext.
    SetPaths(dir_.Sub("no-such-logs/localhealthcheck"));
    dir_.Write("data/Config.db", "agent database");
    hc::InitTool tool(config_);
    EXPECT_THROW(tool.CreateWorkingDirectory(), std::system_error);
}

// ---- AgentConf ----

TEST_F(InitToolTest, AgentConfMissingOnlyPrintsALine) {
    hc::InitTool tool(config_);
    StreamCapture out(std::cout);
    // A missing conf file returns false but is not an error: no record is made and the paths in
    // config_ stay as they were. An unreadable one, by contrast, is recorded.
    EXPECT_FALSE(tool.AgentConf(INSTALL_PATH));
    EXPECT_EQ(out.Text(), "Agent Conf file does not exists :" + dir_.Sub("config/vexlor-cloud-agent.conf") + "\n");
    EXPECT_TRUE(tool.GetErrorMsgs().empty());
    EXPECT_EQ(config_.GetLocalHealthCheckBaseDir(), dir_.Sub("logs/localhealthcheck"));
}

TEST_F(InitToolTest, AgentConfShowsAccountSettingsAndMovesTheWorkingArea) {
    const struct {
        const char* what;
        std::string logFileDir;
        std::string expectedLogDir;
        // The working directory is the log directory with "/localhealthcheck" added as it stands,
        // so a value ending in a slash gives "/var/tmp/agentlogs//localhealthcheck".
        std::string expectedWorkingDir;
    } cases[] = {
        {"moved", "/var/tmp/agentlogs", "/var/tmp/agentlogs", "/var/tmp/agentlogs/localhealthcheck"},
        {"trailing separator kept", "/var/tmp/agentlogs/", "/var/tmp/agentlogs/",
         "/var/tmp/agentlogs//localhealthcheck"},
        {"empty keeps the default", "", dir_.Sub("logs"), dir_.Sub("logs/localhealthcheck")},
    };
    for (const auto& c : cases) {
        // The case before may have moved the paths, and the case with an empty LogFileDir expects
        // the defaults.
        SetPaths(dir_.Sub("logs/localhealthcheck"));
        dir_.Write("config/vexlor-cloud-agent.conf",
                   "SudoUser=agentuser\nUserGroup=staff\nUseSudo=1\nSudoCommand=sudo -n\n"
                   "LogFileDir=" +
                       c.logFileDir + "\nCustomerId=ignored\n");
        hc::InitTool tool(config_);
        StreamCapture out(std::cout);
        EXPECT_TRUE(tool.AgentConf(INSTALL_PATH)) << c.what;
        // Exact equality also proves that CustomerId, a key the tool does not use, is not printed.
        EXPECT_EQ(out.Text(),
                  "Agent Configuration Details: [User, Group, UseSudo, SudoCommand] agentuser, staff, 1, sudo -n\n"
                  "Using log location/working directory :" +
                      c.expectedLogDir + "\n")
            << c.what;
        EXPECT_EQ(config_.GetAgentLogDir(), c.expectedLogDir) << c.what;
        EXPECT_EQ(config_.GetLocalHealthCheckBaseDir(), c.expectedWorkingDir) << c.what;
        EXPECT_EQ(config_.GetLocalHealthCheckDB(), c.expectedWorkingDir + "/Config.db") << c.what;
        // With an empty LogFileDir the names from SetPaths stay, so the file still starts with
        // "r.". A new directory brings a new name too, of which only the fixed start is compared.
        const std::string resultPrefix =
            c.logFileDir.empty() ? c.expectedWorkingDir + "/r." : c.expectedWorkingDir + "/VexlorHealthCheckResult_";
        EXPECT_EQ(config_.GetLocalHealthResultFileJSON().rfind(resultPrefix, 0), 0u) << c.what;
        EXPECT_TRUE(tool.GetErrorMsgs().empty()) << c.what;
    }
    // The agent's own files do not move with the log directory.
    EXPECT_EQ(config_.GetAgentConfigDB(), dir_.Sub("data/Config.db"));
    SetPaths(dir_.Sub("logs/localhealthcheck"));
    dir_.Write("config/vexlor-cloud-agent.conf", "LogFileDir=/var/tmp/agentlogs\n");
    hc::InitTool tool(config_);
    StreamCapture out(std::cout);
    ASSERT_TRUE(tool.AgentConf(INSTALL_PATH));
    // Once LogFileDir is given, the database and conf paths are the installed locations and no
    // longer point into the scratch directory. The empty value checked above leaves them alone.
    EXPECT_EQ(config_.GetAgentConfigDB(), "/Library/Application Support/VexlorCloudAgent/Data/Config.db");
    EXPECT_EQ(config_.GetAgentRegisterConfFile(),
              "/Library/Application Support/VexlorCloudAgent/Config/vexlor-cloud-agent.conf");
    EXPECT_EQ(config_.GetAgentCertDir(), DEFAULT_CERT);
    EXPECT_EQ(config_.GetAgentInstallPath(), INSTALL_PATH);
}

TEST_F(InitToolTest, AgentConfOddContentNeverCrashes) {
    const struct {
        const char* what;
        // The binary case gives its length because the text contains zero bytes, at which a plain
        // C string would end. Its 16 bytes stop after "LogFi", so no complete LogFileDir key is in
        // it.
        std::string content;
        // Odd lines are tolerated and the file counts as read. A value that refers to itself
        // cannot be expanded, and 5 MiB is over the size bound, so these two make AgentConf return
        // false.
        bool read;
    } cases[] = {
        {"empty", "", true},
        {"binary",
         std::string("\0\x01\xff=\xfe\n\x7f"
                     "ELF\0LogFileDir",
                     16),
         true},
        {"lines without equals", "just words\n= lonely value\n", true},
        {"self reference", "SudoUser=${SudoUser}\n", false},
        {"too large", std::string(5 * 1024 * 1024, 'a'), false},
    };
    for (const auto& c : cases) {
        SetPaths(dir_.Sub("logs/localhealthcheck"));
        dir_.Write("config/vexlor-cloud-agent.conf", c.content);
        hc::InitTool tool(config_);
        StreamCapture out(std::cout);
        EXPECT_EQ(tool.AgentConf(INSTALL_PATH), c.read) << c.what;
        // None of the contents sets LogFileDir, so the working directory must stay put whether or
        // not the file could be read.
        EXPECT_EQ(config_.GetLocalHealthCheckBaseDir(), dir_.Sub("logs/localhealthcheck")) << c.what;
        if (c.read) {
            EXPECT_TRUE(tool.GetErrorMsgs().empty()) << c.what;
        } else {
            ASSERT_EQ(tool.GetErrorMsgs().size(), 1u) << c.what;
            ExpectError(tool.GetErrorMsgs()[0], hc::CONF_FILE_UNREADABLE, hc::HIGH, "Unable to open .conf file",
                        "Could not retrive conf details");
            // Nothing may be printed on failure, not even the part of the details gathered before
            // it.
            EXPECT_EQ(out.Text(), "") << c.what;
        }
    }
}

TEST_F(InitToolTest, AgentConfThatIsNoRegularFileWithinTheBoundIsUnreadable) {
    const std::string path = dir_.Sub("config/vexlor-cloud-agent.conf");
    const struct {
        const char* what;
        void (*prepare)(const std::string& path);
    } cases[] = {
        {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
        {"over 4 MiB",
         [](const std::string& p) {
             // The file opens with a usable LogFileDir, so reading just the first part would move
             // the working directory, which the last check of the loop would notice. The 4194304
             // filler bytes and the 24 around them put it 24 bytes over 4 MiB.
             std::ofstream(p) << "LogFileDir=/elsewhere\n#" << std::string(4 * 1024 * 1024, 'x') << "\n";
         }},
    };
    for (const auto& c : cases) {
        RemoveIfPresent(path);
        c.prepare(path);
        hc::InitTool tool(config_);
        StreamCapture out(std::cout);
        EXPECT_FALSE(tool.AgentConf(INSTALL_PATH)) << c.what;
        EXPECT_EQ(out.Text(), "") << c.what;
        ExpectError(OnlyError(tool), hc::CONF_FILE_UNREADABLE, hc::HIGH, "Unable to open .conf file",
                    "Could not retrive conf details");
        EXPECT_EQ(config_.GetLocalHealthCheckBaseDir(), dir_.Sub("logs/localhealthcheck")) << c.what;
    }
}

// ---- PopulateCAPath ----

TEST_F(InitToolTest, PopulateCAPathPicksThePlatformsCaFile) {
    const struct {
        const char* what;
        std::string json;
        // An empty path means the default is dropped: the certs list was readable but had no entry
        // for this platform. In the last case six elements are passed over, among them one without
        // a cafile and one whose cafile is an array, before /ok.pem is taken.
        std::string expected;
    } cases[] = {
        {"first entry for the platform wins, letter case ignored",
         R"({"certs":[{"os":"linux","cafile":"/l.pem"},{"os":"osx","cafile":"/first.pem"},)"
         R"({"os":"OSX","cafile":"/second.pem"}]})",
         "/first.pem"},
        {"white space trimmed", R"({"certs":[{"os":"Osx","cafile":"  /path/ca.pem \n\t"}]})", "/path/ca.pem"},
        {"no entry for the platform", R"({"certs":[{"os":"linux","cafile":"/l.pem"}]})", ""},
        {"unusable elements skipped",
         R"({"other":1,"certs":[5,"osx",null,{"os":7,"cafile":"/x.pem"},{"os":"OSX"},)"
         R"({"os":"OSX","cafile":["/y"]},{"os":"OSX","cafile":"/ok.pem","extra":true}]})",
         "/ok.pem"},
    };
    for (const auto& c : cases) {
        // Each case starts from the default again, as the one before has replaced it.
        config_.SetAgentCertDir(DEFAULT_CERT);
        dir_.Write("config/vagent.config", c.json);
        hc::InitTool tool(config_);
        tool.PopulateCAPath();
        EXPECT_EQ(config_.GetAgentCertDir(), c.expected) << c.what;
        EXPECT_TRUE(tool.GetErrorMsgs().empty()) << c.what;
    }
}

TEST_F(InitToolTest, PopulateCAPathWithoutUsableCertsKeepsTheDefault) {
    // Brackets nested 200000 deep, which could use up the stack of a parser that recurses for each
    // level. It has to end in the same ordinary error as the other contents.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const struct {
        const char* what;
        // Several of these hold an entry that would give "/a" if the parser were lenient, for
        // instance about comments or text after the root object. The binary case gives its length,
        // 10, so that its leading zero byte does not end the string.
        std::string json;
    } cases[] = {
        {"empty file", ""},
        {"not JSON", "certs = osx"},
        {"binary", std::string("\0\xff{\"certs\"", 10)},
        {"root is an array", R"([{"certs":[{"os":"OSX","cafile":"/a"}]}])"},
        {"no certs", R"({"cert":[{"os":"OSX","cafile":"/a"}]})"},
        {"certs not an array", R"({"certs":{"os":"OSX","cafile":"/a"}})"},
        {"certs empty", R"({"certs":[]})"},
        {"comment", "{/* c */\"certs\":[{\"os\":\"OSX\",\"cafile\":\"/a\"}]}"},
        {"trailing garbage", R"({"certs":[{"os":"OSX","cafile":"/a"}]} x)"},
        {"deeply nested", deep},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDir scratch;
        const testsupport::LogToFile log(scratch.Path(), "error");
        config_.SetAgentCertDir(DEFAULT_CERT);
        dir_.Write("config/vagent.config", c.json);
        hc::InitTool tool(config_);
        tool.PopulateCAPath();
        EXPECT_EQ(config_.GetAgentCertDir(), DEFAULT_CERT) << c.what;
        ASSERT_EQ(tool.GetErrorMsgs().size(), 1u) << c.what;
        // Broken JSON and sound JSON without a usable certs array give the same text. The name
        // 'certs' appears only in the log line, not in the record.
        ExpectError(tool.GetErrorMsgs()[0], hc::CONF_FILE_UNREADABLE, hc::HIGH,
                    "Unable to get CA path: Json parse error: invalid element", "Could not retrive certPAth details");
        EXPECT_EQ(log.Lines(),
                  std::vector<std::string>{"Error Unable to get CA path: Json parse error: invalid element 'certs'"})
            << c.what;
    }
}

TEST_F(InitToolTest, PopulateCAPathWithoutARegularFileWithinTheBound) {
    const std::string path = dir_.Sub("config/vagent.config");
    const struct {
        const char* what;
        void (*prepare)(const std::string& path);
    } cases[] = {
        {"missing", [](const std::string&) {}},
        {"dangling link", [](const std::string& p) { ASSERT_EQ(::symlink((p + ".absent").c_str(), p.c_str()), 0); }},
        {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
        {"over 16 MiB",
         [](const std::string& p) {
             // The JSON is valid and its entry fits the platform, so only the size can be the
             // reason for refusing it. The padding alone is 16 MiB, and the text around it takes
             // the file over the bound.
             std::ofstream(p) << R"({"certs":[{"os":"OSX","cafile":"/a"}],"pad":")"
                              << std::string(16 * 1024 * 1024, ' ') << "\"}";
         }},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDir scratch;
        // Logging at trace level shows that the error is the only line, so nothing about the
        // platform or a path is traced when the file cannot be opened.
        const testsupport::LogToFile log(scratch.Path(), "trace");
        RemoveIfPresent(path);
        c.prepare(path);
        hc::InitTool tool(config_);
        tool.PopulateCAPath();
        EXPECT_EQ(config_.GetAgentCertDir(), DEFAULT_CERT) << c.what;
        // Unlike AgentConf, a missing file is recorded here, with the same texts as one that
        // cannot be used.
        ExpectError(OnlyError(tool), hc::CONF_FILE_UNREADABLE, hc::HIGH, "Unable to open .conf file",
                    "Could not retrive certPath details");
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"Error Failed to open config file:" + path}) << c.what;
    }
}

TEST_F(InitToolTest, PopulateCAPathTracesThePlatformAndThePath) {
    const testsupport::LogToFile log(dir_.Path(), "trace");
    dir_.Write("config/vagent.config", R"({"certs":[{"os":"OSX","cafile":"/ca.pem"}]})");
    hc::InitTool tool(config_);
    tool.PopulateCAPath();
    // The order matters: the platform is traced first because it decides which entry is picked.
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"Trace Platform Detected: OSX", "Trace Updated caCertPAth /ca.pem"}));
    // The certs entries in these tests are marked OSX, so their expectations hold only while the
    // platform has this name.
    EXPECT_EQ(hc::GetPlatform(), "OSX");
}
