/*
 * Checks the advice given to a user when a health check could not copy the database, write a
 * report or use its working directory. The tests pass a made-up failure (an outcome with its
 * cause, or an errno value) to a static function of NextStep and search the returned sentence for
 * its telling part, so the rest of the wording may change without breaking them. The tests create
 * none of the paths in PLACES; they serve as text to be found again in the advice. The last test
 * compares whole strings instead, because quoting and escaping must be exact.
 */
#include <cerrno>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "healthcommon/NextStep.h"

namespace hc = localhealthcheck::healthcommon;
using Snapshot = localhealthcheck::dbsqlstorage::ConfigDbSnapshot;

namespace {

// The database's path holds a space, so a step has to quote it for the shell, while
// /Agent/Logs/work needs no quotes and stands bare in the commands expected below.
const hc::NextStep::Places PLACES = {
    "/Agent/Config/vexlor-cloud-agent.conf", "/Agent/Config/vagent-health-check-log.conf",
    "/usr/local/share/vexlor-healthcheck/vagent-health-check-log.conf", "/Agent Data/Config.db", "/Agent/Logs/work"};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(NextStep, EachStateOfTheAgentDatabaseHasItsOwnStep) {
    // Outcome alone does not pick the step. NOT_ACCESSIBLE with an empty reason means the database
    // itself is missing, with a reason it is about the file named there; NO_CONSISTENT_STATE is
    // told apart by its cause.
    const struct {
        const char* name;
        Snapshot::Result snapshot;
        const char* says;
    } cases[] = {
        {"missing",
         {Snapshot::Outcome::NOT_ACCESSIBLE, "", Snapshot::Cause::UNKNOWN},
         "is missing: the agent creates it"},
        {"no regular file beside it",
         {Snapshot::Outcome::NOT_ACCESSIBLE, "/Agent Data/Config.db-wal is not a regular file",
          Snapshot::Cause::UNKNOWN},
         "/Agent Data/Config.db-wal is not a regular file: that is no file of the agent's"},
        {"locked",
         {Snapshot::Outcome::NO_CONSISTENT_STATE, "database is locked", Snapshot::Cause::LOCKED},
         "locked for the whole 5 seconds the tool waits for it: run the health check again in a minute"},
        {"changing",
         {Snapshot::Outcome::NO_CONSISTENT_STATE, "kept changing", Snapshot::Cause::CHANGING},
         "kept changing for the whole 5 seconds the tool waits for it: run the health check again in a minute"},
        {"hot journal",
         {Snapshot::Outcome::NO_CONSISTENT_STATE, "readonly", Snapshot::Cause::INTERRUPTED_WRITE},
         "start the agent, which recovers its database"},
        {"full",
         {Snapshot::Outcome::COPY_FAILED, "database or disk is full", Snapshot::Cause::NO_ROOM},
         "free at least 4 MiB in /Agent/Logs/work"},
        {"copy not written",
         {Snapshot::Outcome::COPY_FAILED, "Read-only file system", Snapshot::Cause::UNKNOWN},
         "could not be copied into /Agent/Logs/work"},
        {"no state, nothing more known",
         {Snapshot::Outcome::NO_CONSISTENT_STATE, "x", Snapshot::Cause::UNKNOWN},
         "run the health check again in a minute; if it ends so again, send support the tool's log"},
    };
    for (const auto& c : cases) {
        // The size matters to the case "full": one byte short of 3 MiB must be reported as at
        // least 4 MiB, which is more than the size rounded up to whole MiB (3).
        const std::string step = hc::NextStep::DatabaseNotCopied(PLACES, c.snapshot, 3 * 1024 * 1024 - 1);
        EXPECT_TRUE(Has(step, c.says)) << c.name << ": " << step;
        // In the -wal case the step is about that other file, so the database's own path is not
        // demanded there. The other cases must show it in single quotes.
        const bool namesAnotherFile =
            c.snapshot.outcome == Snapshot::Outcome::NOT_ACCESSIBLE && !c.snapshot.reason.empty();
        EXPECT_TRUE(namesAnotherFile || Has(step, "'/Agent Data/Config.db'"))
            << c.name << ": the agent's database is named, quoted for the shell: " << step;
    }
}

TEST(NextStep, AReportNotWrittenNamesTheRoomItNeedsOrWhatIsInTheWay) {
    const struct {
        const char* name;
        int error;
        // The same EACCES leads to different advice: user 501 is told to run the check as root,
        // while for uid 0 that would be no help, so the directory is blamed.
        uid_t uid;
        const char* says;
    } cases[] = {
        {"full", ENOSPC, 0, "free at least 3 KiB in /Agent/Logs/work (`df -h /Agent/Logs/work`"},
        {"over quota", EDQUOT, 0, "free at least 3 KiB"},
        {"name taken", EEXIST, 0, "a file no run of the tool made holds the name /Agent/Logs/work/R.json"},
        {"not root", EACCES, 501, "run the health check as root: sudo "},
        {"refused to root", EACCES, 0, "takes no new file"},
        {"read-only", EROFS, 0, "takes no new file: check that its file system is writable"},
    };
    for (const auto& c : cases) {
        hc::ReportFileWriter::Result written;
        written.error = c.error;
        // 2049 bytes is one more than 2 KiB, so the room asked for must be rounded up to 3 KiB;
        // rounding down would ask for too little.
        const std::string step = hc::NextStep::ReportNotWritten("/Agent/Logs/work/R.json", 2049, written, c.uid);
        EXPECT_TRUE(Has(step, c.says)) << c.name << ": " << step;
    }
}

TEST(NextStep, AWorkingDirectoryThatCannotBeMadeNamesItsParent) {
    // A copy, because the last check replaces the working directory and PLACES is shared by the
    // other tests.
    hc::NextStep::Places places = PLACES;
    EXPECT_TRUE(Has(hc::NextStep::WorkingDirectoryNotCreated(places, ENOENT),
                    "/Agent/Logs (the agent's log directory, or the LogFileDir of "
                    "/Agent/Config/vexlor-cloud-agent.conf) is missing"));
    // The path and the complaint are looked for separately, so the words between them are not
    // pinned here.
    EXPECT_TRUE(Has(hc::NextStep::WorkingDirectoryNotCreated(places, ENOTDIR), "/Agent/Logs (") &&
                Has(hc::NextStep::WorkingDirectoryNotCreated(places, ENOTDIR), "is no directory"));
    EXPECT_TRUE(Has(hc::NextStep::WorkingDirectoryNotCreated(places, EACCES), "make it writable for root"));
    places.workingDirectory = "relative/logs/localhealthcheck";
    // The errno is ENOENT as in the first check, yet the advice differs: a relative path is
    // reported as such before its parent is said to be missing.
    EXPECT_TRUE(Has(hc::NextStep::WorkingDirectoryNotCreated(places, ENOENT), "must be an absolute path"));
}

TEST(NextStep, AWorkingDirectoryOthersControlIsTreatedWhereTheProblemIs) {
    // The reason names /Agent/Logs, a directory above the working one. Changing the owner of the
    // working directory would not help there, so the step is to move the logs elsewhere.
    const std::string above = hc::NextStep::WorkingDirectoryUnusable(
        PLACES, {hc::WorkingDirectory::Outcome::NOT_TRUSTED, "/Agent/Logs owned by user 501"});
    EXPECT_TRUE(Has(above, "point LogFileDir in /Agent/Config/vexlor-cloud-agent.conf")) << above;
    // A reason without a path is about the working directory itself, which can be put right in
    // place with chown and chmod.
    const std::string itself = hc::NextStep::WorkingDirectoryUnusable(
        PLACES, {hc::WorkingDirectory::Outcome::NOT_TRUSTED, "writable by group or others"});
    EXPECT_TRUE(Has(itself, "sudo chown root /Agent/Logs/work && sudo chmod 700 /Agent/Logs/work")) << itself;
}

TEST(NextStep, PathsAreShellWordsAndTheLineIsEscaped) {
    EXPECT_EQ(hc::NextStep::ShellWord("/usr/local/bin/x"), "/usr/local/bin/x");
    EXPECT_EQ(hc::NextStep::ShellWord("/Library/Application Support/x"), "'/Library/Application Support/x'");
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped quote added
    // and a new one opened: the shell reads '/a'\''b;c' as the one word /a'b;c, and the semicolon
    // ends no command.
    EXPECT_EQ(hc::NextStep::ShellWord("/a'b;c"), "'/a'\\''b;c'");
    // Without the quotes an empty word would vanish from the command and shift the arguments after
    // it.
    EXPECT_EQ(hc::NextStep::ShellWord(""), "''");
    std::ostringstream out;
    // The line break must come out as a backslash and an n, so that a path cannot split the step
    // into two lines.
    hc::NextStep::Say(out, "move /a\nb out of the way");
    EXPECT_EQ(out.str(), "Next step: move /a\\nb out of the way\n");
}
