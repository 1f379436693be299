/*
 * Runs Logger::Initialize on configurations written into a scratch directory and checks what
 * reaches the log file, what is refused, and what a refusal leaves behind. The configuration text
 * usually comes from FileChannelConfig, goes to disk through dir_.Write, and the outcome is read
 * back from the log file, the exception or the file system. Poco's loggers are shared by the whole
 * process, so channels are dropped after each test and, in tests that loop over a table of
 * configurations, before each case as well. One test forks instead, because it is about separate
 * processes racing for one file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/FileContent.h"
#include "support/LogToFile.h"
#include "support/ScratchDir.h"
#include "support/SourceTree.h"
#include "util/SystemCalls.h"
#include "vagent/common/LogLine.h"
#include "vagent/common/Logger.h"

using vagent::common::Logger;

using testsupport::ReadAll;

namespace {

// The pattern holds just the priority and the message text, so anything else seen in a line, such
// as the bracketed thread id, was put there by the logging helpers. The path is pasted in
// unescaped, so it must not contain a backslash, which the properties format reads as an escape.
std::string FileChannelConfig(const std::string& logFile, const std::string& level) {
    return "logging.loggers.tool.name = vexlor-health-check-tool\n"
           "logging.loggers.tool.channel = file\n"
           "logging.loggers.tool.level = " +
           level +
           "\n"
           "logging.channels.file.class = FileChannel\n"
           "logging.channels.file.path = " +
           logFile +
           "\n"
           "logging.channels.file.formatter.class = PatternFormatter\n"
           "logging.channels.file.formatter.pattern = %p %t\n";
}

// Every configured logger loses its channel again: later tests must not write into
// this test's directory once it is gone.
class LoggerTest : public ::testing::Test {
protected:
    // googletest runs this after a failed ASSERT too, so a test that stops early still gives up
    // its channels.
    void TearDown() override { DropChannels(); }

    // Also called between the cases of a table, where a channel left over from one case could
    // decide the result of the next.
    static void DropChannels() { testsupport::LogToFile::DropAllChannels(); }

    // Destroyed with the fixture, which happens after TearDown, so the channels are let go before
    // the directory is.
    testsupport::ScratchDir dir_;
};

}  // namespace

TEST_F(LoggerTest, WritesPrefixedLinesThatTheLevelAdmits) {
    const std::string logFile = dir_.Sub("tool.log");
    Logger::Initialize(dir_.Write("log.conf", FileChannelConfig(logFile, "information")), "vexlor-health-check-tool");
    EXPECT_EQ(Logger::GetDefaultLogger().name(), "vexlor-health-check-tool");
    // The arguments are joined with nothing between them, hence "count " with its own trailing
    // space to give "count 3".
    vagent::common::LogError("Failed to open config file:", "/x");
    vagent::common::LogInfo("count ", 3);
    vagent::common::LogTrace("not admitted");
    // The id must be taken on the thread that logged, as it is part of each expected line.
    const std::string tid = std::to_string(util::CurrentThreadId());
    // The whole file is compared, so a trace line let through at level information would fail here
    // just as a wrong prefix would.
    EXPECT_EQ(ReadAll(logFile), "Error [" + tid +
                                    "]:Failed to open config file:/x\n"
                                    "Information [" +
                                    tid + "]:count 3\n");
}

// A value from outside (a folder name, a backend URL) cannot forge lines or drive a terminal
// that shows the log: its control characters are escaped as on the console, and it stays whole.
TEST_F(LoggerTest, ValuesAreEscapedAsOnTheConsoleAndKeptWhole) {
    const std::string logFile = dir_.Sub("tool.log");
    Logger::Initialize(dir_.Write("log.conf", FileChannelConfig(logFile, "information")), "vexlor-health-check-tool");
    // Far longer than any ordinary line, so that a length limit on logged values would show as a
    // mismatch.
    const std::string longValue(100000, 'v');
    const struct {
        std::string value;
        std::string logged;
    } cases[] = {
        {"/Apps/a\nError [1]:forged", "/Apps/a\\nError [1]:forged"},
        {"https://backend\r\x1b[2J/\t", "https://backend\\r\\x1b[2J/\\t"},
        {"c1 \xc2\x9b and raw \x9b\xff", "c1 \\u009b and raw \\x9b\\xff"},
        {"caf\xc3\xa9 \\n", "caf\xc3\xa9 \\n"},
        {longValue, longValue},
    };
    const std::string tid = std::to_string(util::CurrentThreadId());
    std::string expected;
    for (const auto& c : cases) {
        vagent::common::LogInfo("Value ", c.value);
        expected += "Information [" + tid + "]:Value " + c.logged + "\n";
    }
    // Read once after all cases, so an extra line forged by any value would shift the rest and
    // break the comparison.
    EXPECT_EQ(ReadAll(logFile), expected);
}

TEST_F(LoggerTest, RejectsFilesThatAreNoUsableLogConfiguration) {
    // Used by cases whose log file is fine, so that what gets them refused is the missing tool
    // channel or the size of the configuration.
    const std::string goodLog = dir_.Sub("ok.log");
    const std::string fifo = dir_.Sub("log-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string devNull = dir_.Sub("null.log");
    ASSERT_EQ(::symlink("/dev/null", devNull.c_str()), 0);
    // The binary case gives its length, 13, because the text has zero bytes in it and would
    // otherwise end at the first one; its literal is split after \x7f because the E that follows
    // would be read as another hex digit. The oversized case is a valid configuration plus one
    // long # comment line, so its size is the one thing wrong with it.
    const struct {
        const char* what;
        std::string text;  // empty name: no file is written
    } cases[] = {
        {"empty", ""},
        {"garbage text", "this is not\na configuration at all\n"},
        {"binary", std::string("\x7f"
                               "ELF\x02\x01\x01\0\0\xff\xfe=\x01",
                               13)},
        {"only a level", "logging.loggers.root.level = trace\n"},
        {"no loggers", "logging.channels.c.class = ConsoleChannel\n"},
        {"unknown channel class", "logging.loggers.root.channel = c\nlogging.channels.c.class = NoSuchChannel\n"},
        {"unknown channel property",
         "logging.loggers.root.channel = c\nlogging.channels.c.class = ConsoleChannel\n"
         "logging.channels.c.colour = purple\n"},
        {"logger names an undefined channel",
         "logging.loggers.root.channel = missing\nlogging.channels.c.class = ConsoleChannel\n"},
        {"bad level",
         "logging.loggers.root.channel = c\nlogging.loggers.root.level = loud\n"
         "logging.channels.c.class = ConsoleChannel\n"},
        {"tool logger left without channel",
         "logging.loggers.l.name = someone.else\nlogging.loggers.l.channel = c\n"
         "logging.channels.c.class = FileChannel\nlogging.channels.c.path = " +
             goodLog + "\n"},
        {"log file in a missing directory", FileChannelConfig(dir_.Sub("no/such/dir/tool.log"), "trace")},
        // Opening a FIFO to write waits for a reader; a directory or device is no log file.
        {"log file is a FIFO", FileChannelConfig(fifo, "trace")},
        {"log file is a directory", FileChannelConfig(dir_.Path(), "trace")},
        {"log file is a link to /dev/null", FileChannelConfig(devNull, "trace")},
        {"over 4 MiB", FileChannelConfig(goodLog, "trace") + "#" + std::string(4 * 1024 * 1024, 'x') + "\n"},
    };
    int index = 0;
    for (const auto& c : cases) {
        DropChannels();  // what an earlier case configured must not rescue this one
        const std::string path = dir_.Write("case" + std::to_string(index++) + ".conf", c.text);
        EXPECT_THROW(Logger::Initialize(path, "vexlor-health-check-tool"), Poco::Exception) << c.what;
    }
    EXPECT_THROW(Logger::Initialize(dir_.Sub("absent.conf"), "vexlor-health-check-tool"), Poco::FileNotFoundException);
    EXPECT_THROW(Logger::Initialize(dir_.Path(), "vexlor-health-check-tool"), Poco::Exception) << "a directory";
    // Opening a FIFO to read waits for a writer, so a configuration path has to be refused without
    // such an open, or this test would hang.
    EXPECT_THROW(Logger::Initialize(fifo, "vexlor-health-check-tool"), Poco::Exception) << "a FIFO";
}

TEST_F(LoggerTest, LogFileIsUsedOnlyWhenItIsTheToolsOwnRegularFile) {
    const std::string target = dir_.Write("target", "untouched\n");
    // Giving a file to another user takes root, so that case is skipped for everyone else.
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, which is why the paths
        // are passed as arguments even where one goes unused.
        void (*plant)(const std::string& logFile, const std::string& target);
        const char* why;
    } cases[] = {
        {"a symbolic link to a file",
         [](const std::string& log, const std::string& t) { ::symlink(t.c_str(), log.c_str()); }, "is a symbolic link"},
        {"a dangling symbolic link",
         [](const std::string& log, const std::string& t) { ::symlink((t + "-new").c_str(), log.c_str()); },
         "is a symbolic link"},
        {"a hard link", [](const std::string& log, const std::string& t) { ::link(t.c_str(), log.c_str()); },
         "has 2 links"},
        {"another user's file",
         [](const std::string& log, const std::string&) {
             std::ofstream(log) << "theirs\n";
             ::chown(log.c_str(), 4242, 4242);
         },
         "is owned by user 4242"},
    };
    int index = 0;
    for (const auto& c : cases) {
        if (!root && std::string(c.what) == "another user's file") {
            continue;
        }
        DropChannels();
        // Each case needs a fresh name, since the links and files planted earlier are still in the
        // directory.
        const std::string logFile = dir_.Sub("planted" + std::to_string(index++) + ".log");
        c.plant(logFile, target);
        const std::string conf = dir_.Write("planted.conf", FileChannelConfig(logFile, "trace"));
        // A try block rather than EXPECT_THROW, because the message must name the right reason:
        // the hard link case, for example, counts the target and its one extra name as "has 2
        // links".
        try {
            Logger::Initialize(conf, "vexlor-health-check-tool");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Poco::Exception& error) {
            EXPECT_NE(error.message().find(c.why), std::string::npos) << c.what << ": " << error.message();
        }
        EXPECT_EQ(ReadAll(target), "untouched\n") << c.what;
        // Opening a dangling link with creation allowed would make the file it points to, here
        // "target-new".
        EXPECT_NE(::access((target + "-new").c_str(), F_OK), 0) << c.what << ": nothing created through the link";
    }
}

TEST_F(LoggerTest, EitherFileOfAChannelInADirectoryOthersMayWriteIsRefusedStickyOrNot) {
    const std::string shared = dir_.MakeDir("shared");
    // chmod is not subject to the umask, so the directory really is writable by everyone, with the
    // sticky bit set.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string own = dir_.MakeDir("own");
    // This channel class takes two paths, and the second must be checked as strictly as the first;
    // the cases therefore put just one of them in the shared directory.
    const auto simpleChannel = [](const std::string& primary, const std::string& secondary) {
        return "logging.loggers.tool.name = vexlor-health-check-tool\n"
               "logging.loggers.tool.channel = file\n"
               "logging.channels.file.class = SimpleFileChannel\n"
               "logging.channels.file.path = " +
               primary + "\nlogging.channels.file.secondaryPath = " + secondary + "\n";
    };
    const struct {
        const char* what;
        std::string config;
        bool accepted;
    } cases[] = {
        {"rotating file in a sticky shared directory", FileChannelConfig(shared + "/tool.log", "trace"), false},
        {"secondary file in a sticky shared directory", simpleChannel(own + "/tool.log", shared + "/tool.log.1"),
         false},
        {"both files in the tool's own directory", simpleChannel(own + "/tool.log", own + "/tool.log.1"), true},
    };
    int index = 0;
    for (const auto& c : cases) {
        DropChannels();
        const std::string conf = dir_.Write("shared" + std::to_string(index++) + ".conf", c.config);
        try {
            Logger::Initialize(conf, "vexlor-health-check-tool");
            // Reached when nothing was thrown, so a case expected to be refused fails here, while
            // an accepted case that throws fails in the handler.
            EXPECT_TRUE(c.accepted) << c.what;
        } catch (const Poco::Exception& error) {
            EXPECT_FALSE(c.accepted) << c.what << ": " << error.message();
            EXPECT_NE(error.message().find("writable by group or others"), std::string::npos) << error.message();
        }
    }
    EXPECT_NE(::access((shared + "/tool.log").c_str(), F_OK), 0) << "nothing created there";
    EXPECT_NE(::access((shared + "/tool.log.1").c_str(), F_OK), 0) << "nothing created there";
}

TEST_F(LoggerTest, MissingLogFileIsCreatedOwnerOnlyWhateverTheUmask) {
    const std::string logFile = dir_.Sub("new.log");
    // With a zero umask the mode passed at creation is what the file gets. Under a mask such as
    // 077, a file asked for with 0666 would come out as 0600 too and the test would prove nothing.
    const mode_t previous = ::umask(0);
    Logger::Initialize(dir_.Write("new.conf", FileChannelConfig(logFile, "trace")), "vexlor-health-check-tool");
    ::umask(previous);
    vagent::common::LogError("first line");
    struct stat info = {};
    ASSERT_EQ(::lstat(logFile.c_str(), &info), 0);
    // The mask 07777 strips the file type but keeps the setuid, setgid and sticky bits, so those
    // must be clear as well.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_NE(ReadAll(logFile).find("]:first line"), std::string::npos);
}

TEST_F(LoggerTest, FailedInitializeKeepsThePreviousDefaultLogger) {
    Logger::Initialize(dir_.Write("good.conf", FileChannelConfig(dir_.Sub("a.log"), "error")),
                       "vexlor-health-check-tool");
    Poco::Logger* before = &Logger::GetDefaultLogger();
    // The failing call asks for a different logger name, so a default switched before the failure
    // would show as a different address.
    EXPECT_THROW(Logger::Initialize(dir_.Write("bad.conf", "junk"), "another-logger"), Poco::Exception);
    EXPECT_EQ(&Logger::GetDefaultLogger(), before);
}

// Runs started together on a missing log file: one of them creates it, the others open it as
// that run left it, and none refuses the log configuration.
TEST_F(LoggerTest, RunsStartedTogetherAllUseTheLogFileOneOfThemCreates) {
    constexpr int RUNS = 6;
    // The race window is small, so it is tried many times, each round with a new name so that the
    // log file is missing again at the start.
    constexpr int ROUNDS = 30;
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string name = "together-" + std::to_string(round);
        const std::string config = dir_.Write(name + ".conf", FileChannelConfig(dir_.Sub(name + ".log"), "error"));
        // The pipe is a starting gate: nothing is ever written to it, and each child blocks in
        // read until the last write end is closed. A child must close its own inherited write end
        // first, or it would wait for itself.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> runs;
        for (int run = 0; run < RUNS; ++run) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                char byte = 0;
                const ssize_t opened = ::read(gate[0], &byte, 1);  // 0 once the gate is closed
                // The child must leave through _exit on every path; returning or throwing would
                // carry on running the test program in a second process and remove the scratch
                // directory under the others. Status 1 means the configuration was refused, 2 that
                // the gate did not end as expected.
                try {
                    Logger::Initialize(config, "vexlor-health-check-tool");
                } catch (...) {
                    ::_exit(1);
                }
                ::_exit(opened == 0 ? 0 : 2);
            }
            runs.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);  // every run goes at once
        // One deadline for the whole round, not 60 seconds for each run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (const pid_t pid : runs) {
            int status = 0;
            pid_t reaped = 0;
            // With WNOHANG, 0 means the child is still running, so a hung run ends in a failure
            // instead of blocking the test.
            while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (reaped == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            // A run killed after the deadline leaves reaped at 0 and so fails here, even though it
            // has been collected.
            EXPECT_TRUE(reaped == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
    }
}

TEST_F(LoggerTest, ShippedSampleRotatesAFileInTheAgentLogDirectory) {
    const std::string sample = ReadAll(testsupport::SourcePath("scripts/sample-agent/vagent-health-check-log.conf"));
    const std::string agentLogFile = "/Library/Application Support/VexlorCloudAgent/Logs/vexlor-health-check.log";
    // An ASSERT, since without this path the replacement below would change nothing and the test
    // would go on to open the agent's real log file.
    ASSERT_NE(sample.find("path = " + agentLogFile + "\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(sample, std::regex(R"(\.class = FileChannel\n)")));
    EXPECT_TRUE(std::regex_search(sample, std::regex(R"(\.rotation = \S+)")));
    EXPECT_TRUE(std::regex_search(sample, std::regex(R"(\.name = vexlor-health-check-tool\n)")));

    // The same configuration pointed at a directory of ours must be accepted as it is.
    const std::string logFile = dir_.Sub("sample.log");
    // Every occurrence of the path is replaced, and the rest of the sample, rotation included,
    // reaches Initialize unchanged.
    const std::string moved = std::regex_replace(sample, std::regex(agentLogFile), logFile);
    Logger::Initialize(dir_.Write("sample.conf", moved), "vexlor-health-check-tool");
    vagent::common::LogError("sample line");
    EXPECT_NE(ReadAll(logFile).find("]:sample line"), std::string::npos);
}
