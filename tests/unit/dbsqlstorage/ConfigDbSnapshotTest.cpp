#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include "dbsqlstorage/ConfigDbSnapshot.h"
#include "support/ConfigDbBuilder.h"
#include "support/FileContent.h"
#include "support/ScratchDir.h"
#include "util/AppStop.h"
#include "util/FileDescriptor.h"
#include "util/SystemCalls.h"

namespace db = localhealthcheck::dbsqlstorage;
using Outcome = db::ConfigDbSnapshot::Outcome;

using testsupport::ReadAll;

namespace {

// Every file of a directory with its bytes: equal before and after means nothing changed.
std::map<std::string, std::string> Contents(const std::string& directory) {
    std::map<std::string, std::string> files;
    for (Poco::DirectoryIterator it(directory), end; it != end; ++it) {
        files[it.name()] = ReadAll(it->path());
    }
    return files;
}

// The Settings values of group 1, read from the copy the way the tool reads it.
std::vector<std::string> AgentSettings(const std::string& copy) {
    sqlite3* db = nullptr;
    std::vector<std::string> values;
    const std::string uri = "file:" + copy + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Value FROM Settings WHERE [Group] = 1 ORDER BY Item", -1, &statement,
                               nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            }
        } else {
            values.emplace_back(std::string("error: ") + sqlite3_errmsg(db));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return values;
}

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "writer: %s: %s\n", sql.c_str(), error != nullptr ? error : "?");
        std::_Exit(3);
    }
}

// The agent in another process: runs statements on the database, says it is ready, and then
// holds everything as it is (open transaction included) until told to finish or killed.
class Writer {
public:
    Writer(const std::string& path, const std::vector<std::string>& statements) {
        int ready[2];
        int finish[2];
        if (::pipe(ready) != 0 || ::pipe(finish) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(finish[1]);
            sqlite3* db = nullptr;
            if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
                std::_Exit(2);
            }
            for (const std::string& sql : statements) {
                Exec(db, sql);
            }
            const char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1) {
                std::_Exit(4);
            }
            char command = 0;
            if (::read(finish[0], &command, 1) == 1 && command == 'c') {
                Exec(db, "COMMIT");
            }
            sqlite3_close_v2(db);
            std::_Exit(0);
        }
        ::close(ready[1]);
        ::close(finish[0]);
        finish_ = finish[1];
        char byte = 0;
        ready_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~Writer() { Finish(false); }

    bool Ready() const { return ready_; }
    // Ends the writer: commits its open transaction when asked to, or just closes.
    void Finish(bool commit) {
        if (pid_ > 0) {
            const char command = commit ? 'c' : 'x';
            (void)!::write(finish_, &command, 1);
            Reap();
        }
    }
    // Dies in the middle of its work, as a crash would leave the files.
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Reap();
        }
    }

private:
    void Reap() {
        ::close(finish_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int finish_ = -1;
    bool ready_ = false;
};

class ConfigDbSnapshotTest : public ::testing::Test {
protected:
    ConfigDbSnapshotTest() {
        dir_.MakeDir("agent");
        dir_.MakeDir("work");
        workDir_.Reset(::open(dir_.Sub("work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        testsupport::ConfigDbBuilder(agentDb_).AddSetting(1, 3, "committed-agent");
    }
    ~ConfigDbSnapshotTest() override { util::SetAppStopRequested(false); }

    // An agent holds its database's lock for 300 ms, then commits: the copy waits and has
    // the committed value.
    void ExpectTheWriterCommitInTheCopy() {
        Writer agent(agentDb_, {"BEGIN EXCLUSIVE", "UPDATE Settings SET Value = 'new-agent' WHERE Item = 3"});
        ASSERT_TRUE(agent.Ready());
        std::thread commit([&agent] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            agent.Finish(true);
        });
        const db::ConfigDbSnapshot::Result result = Take(std::chrono::seconds(30));
        commit.join();
        ASSERT_EQ(result.outcome, Outcome::TAKEN) << result.reason;
        EXPECT_EQ(AgentSettings(copy_), std::vector<std::string>{"new-agent"});
    }

    db::ConfigDbSnapshot::Result Take(std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
        return db::ConfigDbSnapshot(bound).Take(agentDb_, workDir_.Get(), dir_.Sub("work"), "Config.db");
    }

    testsupport::ScratchDir dir_;
    const std::string agentDb_ = dir_.Sub("agent/Config.db");
    const std::string copy_ = dir_.Sub("work/Config.db");
    util::FileDescriptor workDir_;
};

}  // namespace

TEST_F(ConfigDbSnapshotTest, CommittedRowsStillInTheWalOfALiveWriterAreInTheCopy) {
    Writer agent(agentDb_, {"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0",
                            "INSERT INTO Settings VALUES (1, 8, 'only-in-wal')"});
    ASSERT_TRUE(agent.Ready());
    const auto before = Contents(dir_.Sub("agent"));
    ASSERT_EQ(before.count("Config.db-wal"), 1u);

    const db::ConfigDbSnapshot::Result result = Take();
    ASSERT_EQ(result.outcome, Outcome::TAKEN) << result.reason;
    EXPECT_EQ(AgentSettings(copy_), (std::vector<std::string>{"committed-agent", "only-in-wal"}));
    EXPECT_EQ(Contents(dir_.Sub("agent")), before) << "the agent's files are left as they were";
    EXPECT_EQ(Contents(dir_.Sub("work")).size(), 1u) << "no -wal or -shm beside the copy";
}

TEST_F(ConfigDbSnapshotTest, UncommittedPagesAreNeverRead) {
    // Far more than the writer's page cache holds: the pages spill into the file (or the WAL)
    // before the transaction ends.
    const std::vector<std::string> spill = {
        "PRAGMA cache_size=2", "BEGIN",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
        "INSERT INTO Settings SELECT 1, 100 + i, hex(randomblob(500)) FROM n",
        "UPDATE Settings SET Value = 'uncommitted' WHERE Item = 3"};
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "WAL" : "rollback journal");
        testsupport::ConfigDbBuilder(agentDb_).AddSetting(1, 3, "committed-agent");
        std::vector<std::string> statements = spill;
        if (wal) {
            statements.insert(statements.begin(), "PRAGMA journal_mode=WAL");
        }
        Writer agent(agentDb_, statements);
        ASSERT_TRUE(agent.Ready());
        const auto before = Contents(dir_.Sub("agent"));
        ASSERT_EQ(before.count(wal ? "Config.db-wal" : "Config.db-journal"), 1u);

        const auto start = std::chrono::steady_clock::now();
        const db::ConfigDbSnapshot::Result result = Take(std::chrono::milliseconds(300));
        if (wal) {
            // A WAL reader sees the last commit while the writer goes on.
            ASSERT_EQ(result.outcome, Outcome::TAKEN) << result.reason;
            EXPECT_EQ(AgentSettings(copy_), std::vector<std::string>{"committed-agent"});
        } else {
            // The writer holds the file locked past the bound: no state to be had.
            EXPECT_EQ(result.outcome, Outcome::NO_CONSISTENT_STATE);
            EXPECT_EQ(result.reason, "database is locked");
            EXPECT_EQ(result.cause, db::ConfigDbSnapshot::Cause::LOCKED);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            EXPECT_FALSE(Poco::File(copy_).exists()) << "no partial copy is left";
        }
        EXPECT_EQ(Contents(dir_.Sub("agent")), before);
        agent.Finish(false);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            ::unlink((agentDb_ + suffix).c_str());
            ::unlink((copy_ + suffix).c_str());
        }
    }
}

TEST_F(ConfigDbSnapshotTest, WaitsForAWriterThatCommitsWithinTheBound) {
    ExpectTheWriterCommitInTheCopy();
}

TEST_F(ConfigDbSnapshotTest, AnInterruptedTransactionIsNeitherReadNorRolledBack) {
    Writer agent(agentDb_, {"PRAGMA cache_size=2", "BEGIN",
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                            "INSERT INTO Settings SELECT 1, 100 + i, hex(randomblob(500)) FROM n"});
    ASSERT_TRUE(agent.Ready());
    agent.Kill();  // leaves a hot journal beside a file holding uncommitted pages
    const auto before = Contents(dir_.Sub("agent"));
    ASSERT_EQ(before.count("Config.db-journal"), 1u);

    const db::ConfigDbSnapshot::Result result = Take(std::chrono::milliseconds(300));
    EXPECT_EQ(result.outcome, Outcome::NO_CONSISTENT_STATE);
    EXPECT_EQ(result.reason, "attempt to write a readonly database");
    EXPECT_EQ(result.cause, db::ConfigDbSnapshot::Cause::INTERRUPTED_WRITE) << "the agent must roll it back";
    EXPECT_EQ(Contents(dir_.Sub("agent")), before);
    EXPECT_FALSE(Poco::File(copy_).exists());
}

TEST_F(ConfigDbSnapshotTest, AWalWithoutItsSharedMemoryFileIsNotReadAndNothingIsCreated) {
    Writer agent(agentDb_, {"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0",
                            "INSERT INTO Settings VALUES (1, 8, 'only-in-wal')"});
    ASSERT_TRUE(agent.Ready());
    agent.Kill();
    ASSERT_EQ(::unlink((agentDb_ + "-shm").c_str()), 0);
    const auto before = Contents(dir_.Sub("agent"));

    const db::ConfigDbSnapshot::Result result = Take(std::chrono::milliseconds(300));
    EXPECT_EQ(result.outcome, Outcome::NO_CONSISTENT_STATE) << result.reason;
    EXPECT_EQ(Contents(dir_.Sub("agent")), before) << "reading it would have created the -shm file";
    EXPECT_FALSE(Poco::File(copy_).exists());
}

TEST_F(ConfigDbSnapshotTest, AWalDatabaseNobodyHasOpenIsCopiedWithoutCreatingItsWalFiles) {
    {
        testsupport::ConfigDbBuilder builder(agentDb_);
        builder.Execute("PRAGMA journal_mode=WAL").AddSetting(1, 3, "quiet-agent");
    }
    const auto before = Contents(dir_.Sub("agent"));
    ASSERT_EQ(before.size(), 1u);

    const db::ConfigDbSnapshot::Result result = Take();
    ASSERT_EQ(result.outcome, Outcome::TAKEN) << result.reason;
    EXPECT_EQ(AgentSettings(copy_), std::vector<std::string>{"quiet-agent"});
    EXPECT_EQ(Contents(dir_.Sub("agent")), before);
    EXPECT_EQ(Contents(dir_.Sub("work")).size(), 1u);
}

// The agent opens its cleanly closed WAL database while the file is being copied: its -wal
// appears beside a main file that never changes. The copy moves to the online backup at once
// rather than copying the file again until the bound.
TEST_F(ConfigDbSnapshotTest, AnAgentOpeningItsDatabaseDuringTheFileCopyMovesItToTheBackup) {
    {
        testsupport::ConfigDbBuilder builder(agentDb_);
        // Large enough that the file copy lasts a while.
        builder.Execute("PRAGMA journal_mode=WAL")
            .AddSetting(1, 3, "opened-agent")
            .Execute("CREATE TABLE Bulk (Data BLOB)")
            .Execute("INSERT INTO Bulk VALUES (zeroblob(32 * 1024 * 1024))");
    }
    ASSERT_FALSE(Poco::File(agentDb_ + "-wal").exists());
    std::atomic<bool> done{false};
    std::thread agent([this, &done] {
        struct stat info = {};
        while (!done && ::stat(copy_.c_str(), &info) != 0) {
            std::this_thread::yield();
        }
        sqlite3* db = nullptr;
        if (sqlite3_open(agentDb_.c_str(), &db) == SQLITE_OK) {
            // A read transaction on a WAL database creates the -wal and -shm files.
            sqlite3_exec(db, "BEGIN; SELECT count(*) FROM Settings;", nullptr, nullptr, nullptr);
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        sqlite3_close_v2(db);
    });
    // Copying the file again and again would end at the bound without a copy.
    const db::ConfigDbSnapshot::Result result = Take(std::chrono::milliseconds(3000));
    done = true;
    agent.join();
    ASSERT_EQ(result.outcome, Outcome::TAKEN) << result.reason;
    EXPECT_EQ(AgentSettings(copy_), std::vector<std::string>{"opened-agent"});
}

TEST_F(ConfigDbSnapshotTest, FilesThatAreNoDatabaseAreCopiedAsTheyAre) {
    for (const std::string& bytes : {std::string(), std::string("ActivationId=1\n") + std::string(8192, 'x')}) {
        ::unlink(copy_.c_str());
        dir_.Write("agent/Config.db", bytes);
        const db::ConfigDbSnapshot::Result result = Take();
        ASSERT_EQ(result.outcome, Outcome::TAKEN) << result.reason;
        EXPECT_EQ(ReadAll(copy_), bytes);
    }
}

TEST_F(ConfigDbSnapshotTest, ASparseFileThatIsNoDatabaseTakesNoMoreRoomAsACopy) {
    const std::string header = "not a database, whatever its size";
    dir_.Write("agent/Config.db", header);
    ASSERT_EQ(::truncate(agentDb_.c_str(), off_t{1} << 30), 0);
    {
        const util::FileDescriptor original(::open(agentDb_.c_str(), O_RDONLY));
        if (util::NextHoleOffset(original.Get(), 0, off_t{1} << 30) == off_t{1} << 30) {
            GTEST_SKIP() << "this system copies holes as data";
        }
    }
    const db::ConfigDbSnapshot::Result result = Take();
    ASSERT_EQ(result.outcome, Outcome::TAKEN) << result.reason;
    struct stat original = {};
    struct stat copy = {};
    ASSERT_EQ(::stat(agentDb_.c_str(), &original), 0);
    ASSERT_EQ(::stat(copy_.c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, original.st_size);
    EXPECT_LE(copy.st_blocks, original.st_blocks);
    std::ifstream in(copy_, std::ios::binary);
    std::string start(header.size(), '\0');
    in.read(&start[0], static_cast<std::streamsize>(start.size()));
    EXPECT_EQ(start, header);
}

TEST_F(ConfigDbSnapshotTest, TheCopyIsForItsOwnerOnlyWhateverTheUmask) {
    const mode_t previous = ::umask(0);
    const db::ConfigDbSnapshot::Result result = Take();
    ::umask(previous);
    ASSERT_EQ(result.outcome, Outcome::TAKEN) << result.reason;
    struct stat copy = {};
    ASSERT_EQ(::stat(copy_.c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0600u);
}

TEST_F(ConfigDbSnapshotTest, AStopRequestDoesNotCutTheWaitForAWriter) {
    util::SetAppStopRequested(true);
    ExpectTheWriterCommitInTheCopy();
}

TEST_F(ConfigDbSnapshotTest, ACopyThatCannotBeWrittenIsAFailedCopy) {
    // A directory removed after it was opened takes no new file.
    const std::string gone = dir_.MakeDir("gone");
    const util::FileDescriptor goneFd(::open(gone.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(goneFd.Get(), 0);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    for (const bool quietWal : {false, true}) {
        SCOPED_TRACE(quietWal ? "WAL database copied as a file" : "online backup");
        if (quietWal) {
            testsupport::ConfigDbBuilder(agentDb_).Execute("PRAGMA journal_mode=WAL");
        }
        const db::ConfigDbSnapshot::Result result =
            db::ConfigDbSnapshot().Take(agentDb_, goneFd.Get(), gone, "Config.db");
        EXPECT_EQ(result.outcome, Outcome::COPY_FAILED);
        EXPECT_NE(result.reason.find("No such file or directory"), std::string::npos) << result.reason;
    }
}

TEST_F(ConfigDbSnapshotTest, NoFileAtThePathIsNotAccessibleWithNothingMoreToSay) {
    const std::string nothing = dir_.Sub("agent/nothing");
    dir_.Write("agent/file", "x");
    const struct {
        const char* what;
        std::string source;
    } cases[] = {
        {"missing", nothing},
        {"dangling link", dir_.Sub("agent/link")},
        {"below a file", dir_.Sub("agent/file/Config.db")},
    };
    ASSERT_EQ(::symlink(nothing.c_str(), dir_.Sub("agent/link").c_str()), 0);
    for (const auto& c : cases) {
        const db::ConfigDbSnapshot::Result result =
            db::ConfigDbSnapshot().Take(c.source, workDir_.Get(), dir_.Sub("work"), "Config.db");
        EXPECT_EQ(result.outcome, Outcome::NOT_ACCESSIBLE) << c.what;
        EXPECT_EQ(result.reason, "") << c.what;
        EXPECT_TRUE(Contents(dir_.Sub("work")).empty()) << c.what;
    }
}
