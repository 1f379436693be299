/*
 * Turns the outcome of a failed step of a run into one piece of advice for the user, often with a
 * shell command in it. The functions are static and keep no state: each text is built from the
 * arguments, mostly the paths in Places plus a result, an exception or an errno, and comes back as
 * a plain string. Say is the one place that prints. Quoting for the shell happens in ShellWord
 * while a text is built, and escaping for the terminal only in Say, so the two do not mix. Cases
 * that match nothing specific end in a more general text.
 */
#include "healthcommon/NextStep.h"

#include <cerrno>
#include <ostream>

#include "healthcommon/EscapedText.h"
#include "healthcommon/InstalledFile.h"
#include "util/PathName.h"
#include "util/SystemCalls.h"
#include "vagent/common/Logger.h"

// VEXLOR_SAMPLE_LOG_CONFIG_RELATIVE_PATH (from the executable's directory) and
// VEXLOR_SAMPLE_LOG_CONFIG_INSTALLED_PATH (under the configured install prefix) come from the build.

namespace localhealthcheck::healthcommon {

namespace {

using Snapshot = dbsqlstorage::ConfigDbSnapshot;

// Used in command lines when the path of the running executable is not known, and where the bare
// name is enough.
const char* const TOOL_NAME = "vexlor-healthcheck";
constexpr std::int64_t MEBIBYTE = 1024 * 1024;
constexpr std::int64_t KIBIBYTE = 1024;

// Integer division drops the remainder, so unit - 1 is added first and a started unit counts as a
// whole one. 1500 bytes in KiB give (1500 + 1023) / 1024 = 2, and 0 bytes give 0. Rounding down
// would ask the user to free less than is needed.
std::string RoundedUp(std::int64_t bytes, std::int64_t unit) {
    return std::to_string((bytes + unit - 1) / unit);
}

// Both paths are quoted separately, so that cp gets exactly two operands even when a path holds
// spaces.
std::string RestoreSample(const NextStep::Places& places) {
    return "sudo cp " + NextStep::ShellWord(places.sampleLogConfig) + " " + NextStep::ShellWord(places.logConfigFile);
}

// What the README documents for a log or working directory below a directory another account
// controls (the agent's own account owning its Logs, a shared folder).
std::string MoveToRootOnlyDirectory(const NextStep::Places& places) {
    // Two settings are named because the log and the reports are placed separately: the reports
    // follow LogFileDir in the agent's file, the log follows the channel path in the tool's own
    // configuration. Changing one leaves the other where it was.
    return std::string(
               "nobody but root may be able to change the path to the tool's log and reports: point LogFileDir "
               "in ") +
           NextStep::ShellWord(places.agentConfFile) + " and the path of the channels in " +
           NextStep::ShellWord(places.logConfigFile) +
           " at a directory that root owns and nobody else may write, for example one made with `sudo mkdir -m 755 " +
           NextStep::ROOT_ONLY_LOG_DIR + "`, then run again";
}

// Gives the running executable's path as a shell word, so that the suggested command starts the
// same program from whatever directory the user is in. When the path cannot be had, or comes back
// empty, the bare tool name stands in and the shell has to find it.
std::string OwnExecutableWord() {
    std::string executable;
    if (!util::OwnExecutablePath(executable) || executable.empty()) {
        return TOOL_NAME;
    }
    return NextStep::ShellWord(executable);
}

}  // namespace

std::string NextStep::InstalledSampleLogConfig() {
    return LocateInstalledFile(VEXLOR_SAMPLE_LOG_CONFIG_RELATIVE_PATH, VEXLOR_SAMPLE_LOG_CONFIG_INSTALLED_PATH);
}

// Only the exact text "runPatch" is carried over into the command. Other values, "NO" among them,
// add nothing, so the command then shows a run without an argument.
std::string NextStep::RunAsRoot(const std::string& runArgument) {
    return "run the health check as root: sudo " + OwnExecutableWord() + (runArgument == "runPatch" ? " runPatch" : "");
}

std::string NextStep::UseAnAcceptedArgument() {
    // The explicit std::string is needed: a literal and a const char* are both pointers, and +
    // does not join those.
    return std::string("run it with no argument, or with runPatch to check the patch module as well: sudo ") +
           TOOL_NAME + " runPatch";
}

std::string NextStep::LogConfigMissing(const Places& places, bool agentConfPresent) {
    // Without the agent's .conf the sample would not help, so the advice turns to the agent's
    // package first. Restoring the sample is suggested only when the agent's file is there.
    if (!agentConfPresent) {
        return "the Vexlor Cloud Agent does not look installed here (neither " + places.agentConfFile + " nor " +
               places.logConfigFile + " exists): check its package with `pkgutil --pkg-info " + AGENT_PACKAGE +
               "`, install the agent if it is missing, then run again";
    }
    return "restore the tool's log configuration from the sample installed with the tool: " + RestoreSample(places) +
           ", then run again";
}

std::string NextStep::LogConfigRefused(const Places& places, const std::exception& error) {
    // The exception's type decides the text. dynamic_cast on a pointer yields null for another
    // type, where a cast on the reference would throw, so the tests can simply follow one another.
    if (dynamic_cast<const vagent::common::LogFileNotTrustedException*>(&error) != nullptr) {
        return MoveToRootOnlyDirectory(places);
    }
    if (dynamic_cast<const vagent::common::LogFileNotOwnException*>(&error) != nullptr) {
        return "the file the line above names is not the tool's own log file: move it out of the way (keep it if it "
               "is someone's), then run again; the tool creates its log file itself";
    }
    // Other errors are put down to the contents of the configuration. The text leans on the line
    // printed before it for the details, so that line must already say what was wrong.
    return "correct " + ShellWord(places.logConfigFile) +
           " as the line above says, or restore the sample installed with the tool: " + RestoreSample(places) +
           ", then run again";
}

std::string NextStep::WorkingDirectoryUnusable(const Places& places, const WorkingDirectory::Result& opened) {
    const std::string& directory = places.workingDirectory;
    // The switch has no default, so a compiler that warns about unhandled enumerators points here
    // when an outcome is added. READY is no failure; it leaves the switch and gets the text of
    // Unexpected.
    switch (opened.outcome) {
        case WorkingDirectory::Outcome::NOT_A_DIRECTORY:
            return "move what stands at " + ShellWord(directory) + " out of the way (`ls -leO " + ShellWord(directory) +
                   "` shows it; it is no directory of the tool's), then run again; the tool creates its working "
                   "directory itself";
        case WorkingDirectory::Outcome::NOT_TRUSTED:
            // A reason that names a path is about a directory or link above the working directory.
            if (!opened.reason.empty() && opened.reason[0] == '/') {
                // Changing the owner or mode of the working directory would not help here, because
                // whoever controls a directory above it can still swap it for another. The advice
                // is therefore to move elsewhere. The empty test comes first, as a reason may be
                // missing.
                return MoveToRootOnlyDirectory(places);
            }
            return ShellWord(directory) +
                   " must be root's and writable by nobody else: when nothing in it is someone else's, `sudo chown "
                   "root " +
                   ShellWord(directory) + " && sudo chmod 700 " + ShellWord(directory) + "`, then run again";
        case WorkingDirectory::Outcome::IN_USE:
            return "another health check is running on " + ShellWord(directory) +
                   ": run again once it has ended (`pgrep -lf vexlor-healthcheck` lists it)";
        case WorkingDirectory::Outcome::READY: break;
    }
    return Unexpected();
}

std::string NextStep::WorkingDirectoryNotCreated(const Places& places, int error) {
    const std::string parent = util::PathName::Parent(places.workingDirectory);
    // The path is checked before the errno: with a relative or empty path the error says nothing
    // useful about the parent, and the setting itself has to be corrected.
    if (places.workingDirectory.empty() || places.workingDirectory[0] != '/') {
        return "LogFileDir in " + ShellWord(places.agentConfFile) +
               " must be an absolute path: correct it, then run again";
    }
    // Both errors mean that the parent cannot hold a directory: ENOENT that it is missing, ENOTDIR
    // that something in the path is not a directory. Other errors, such as EACCES or EROFS, go on
    // to the text below, which asks for a look at owner, mode and flags.
    if (error == ENOENT || error == ENOTDIR) {
        return ShellWord(parent) + " (the agent's log directory, or the LogFileDir of " +
               ShellWord(places.agentConfFile) + ") is " + (error == ENOENT ? "missing" : "no directory") +
               ": correct LogFileDir, or create the directory with `sudo mkdir -m 755 " + ShellWord(parent) +
               "`, then run again";
    }
    return "the working directory cannot be made in " + ShellWord(parent) + " (`ls -leO " + ShellWord(parent) +
           "` shows its owner, mode and flags): make it writable for root, or point LogFileDir in " +
           ShellWord(places.agentConfFile) + " elsewhere, then run again";
}

std::string NextStep::DatabaseNotCopied(const Places& places, const Snapshot::Result& snapshot,
                                        std::int64_t agentDatabaseBytes) {
    const std::string database = ShellWord(places.agentDatabase);
    const std::string directory = ShellWord(places.workingDirectory);
    // The outcome is looked at before the cause, since a database that could not be reached has
    // its own advice. An empty reason is taken as a missing file; a reason with text describes
    // what stands in its place and opens the sentence.
    if (snapshot.outcome == Snapshot::Outcome::NOT_ACCESSIBLE) {
        if (snapshot.reason.empty()) {
            return "the agent's database " + database +
                   " is missing: the agent creates it when it starts; start the agent, or check its package with "
                   "`pkgutil --pkg-info " +
                   AGENT_PACKAGE + "`, then run again";
        }
        return snapshot.reason + ": that is no file of the agent's; move it out of the way (keep it for support), " +
               "start the agent, then run again";
    }
    // A known cause gives the most precise advice and returns at once. UNKNOWN leaves the switch,
    // and the outcome then chooses between the two general texts below.
    switch (snapshot.cause) {
        case Snapshot::Cause::LOCKED:
            return "the agent held its database " + database +
                   " locked for the whole 5 seconds the tool waits for it: run the health check again in a minute";
        case Snapshot::Cause::CHANGING:
            return "the agent's database " + database +
                   " kept changing for the whole 5 seconds the tool waits for it: run the health check again in a "
                   "minute";
        case Snapshot::Cause::INTERRUPTED_WRITE:
            return "the agent stopped in the middle of writing its database " + database +
                   " (an unfinished journal lies beside it): start the agent, which recovers its database when it "
                   "opens it, then run the health check again";
        case Snapshot::Cause::NO_ROOM:
            // The room for the reports and the journal is added before rounding. A database of
            // 5000000 bytes needs 5000000 + 1048576 = 6048576 bytes, which is shown as 6 MiB.
            return "free at least " + RoundedUp(agentDatabaseBytes + ROOM_BESIDE_COPY, MEBIBYTE) + " MiB in " +
                   directory + " (the copy of " + database + " and the reports; `df -h " + directory +
                   "` shows what is free), then run again";
        case Snapshot::Cause::UNKNOWN: break;
    }
    // A failed copy can lie with either end, so the text has the user check the database and the
    // target directory. What is left after this are outcomes in which no consistent state was
    // found, where trying again may be enough.
    if (snapshot.outcome == Snapshot::Outcome::COPY_FAILED) {
        return "the agent's database " + database + " could not be copied into " + directory +
               " (the reason is on the line above): check both with `ls -leO`, and that the file system of " +
               directory + " takes new files (`mount`), then run again";
    }
    return "no consistent state of the agent's database " + database +
           " could be had: run the health check again in a minute; if it ends so again, send support the tool's log";
}

std::string NextStep::StaleCopyStays(const std::string& workingCopy) {
    return "move " + ShellWord(workingCopy) + " out of the way (`ls -leO " + ShellWord(workingCopy) +
           "` shows what it is), then run again";
}

// Names the agent's database as the file to send, since the working directory holds just a copy.
// The files beside it matter because SQLite may keep committed or unfinished changes there, and
// stopping the agent keeps the set consistent while it is copied.
std::string NextStep::DatabaseDamaged(const Places& places) {
    const std::string database = ShellWord(places.agentDatabase);
    return "the agent's database " + database + " is damaged or is not the agent's (" +
           ShellWord(places.workingDirectory) + " only holds the tool's copy of it): send support a copy of " +
           database +
           " with any -journal, -wal and -shm file beside it, taken while the agent is stopped, and the tool's log";
}

std::string NextStep::ReportNotWritten(const std::string& reportPath, std::size_t reportBytes,
                                       const ReportFileWriter::Result& written, uid_t effectiveUid) {
    const std::string directory = ShellWord(util::PathName::Parent(reportPath));
    // The errno that ReportFileWriter kept in its result chooses the advice. ENOSPC and EDQUOT
    // share one text, because freeing space helps against a full disk as well as a used-up quota.
    switch (written.error) {
        case ENOSPC:
        case EDQUOT:
            return "free at least " + RoundedUp(static_cast<std::int64_t>(reportBytes), KIBIBYTE) + " KiB in " +
                   directory + " (`df -h " + directory + "` shows what is free), then run again";
        // The writer never replaces an existing name, so a file that holds the report's name has
        // to be moved by the user.
        case EEXIST:
            return "a file no run of the tool made holds the name " + ShellWord(reportPath) +
                   ": move it out of the way, then run again";
        case EACCES:
        case EPERM:
            // Missing rights are a reason to suggest sudo only for a user who is not root. Root
            // can be refused too, by file flags or a protected file system, and then gets the
            // general text below, which asks to check those.
            if (effectiveUid != 0) {
                return RunAsRoot("NO");
            }
            break;
        default: break;
    }
    return directory + " takes no new file: check that its file system is writable (`mount`) and the directory's " +
           "flags (`ls -leO " + directory + "`), then run again";
}

std::string NextStep::Unexpected() {
    return "run the health check again; if it ends so again, send support this output, the tool's log and its "
           "system-log lines (`log show --last 1h --predicate 'process == \"vexlor-healthcheck\"'`)";
}

void NextStep::Say(std::ostream& out, const std::string& step) {
    // The whole step is escaped here, since paths and reasons inside it may hold control
    // characters. std::endl also flushes, so the line is out even if the process ends right after.
    out << "Next step: " << EscapeForTerminal(step) << std::endl;
}

std::string NextStep::ShellWord(const std::string& path) {
    // Characters outside this list, such as a space, $ or ~, may mean something to the shell and
    // lead to quoting. An empty path is not plain either: it becomes '' and so remains a word of
    // its own instead of vanishing from the command.
    const bool plain = !path.empty() && path.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789/._-+:@%") == std::string::npos;
    if (plain) {
        return path;
    }
    std::string quoted = "'";
    for (const char c : path) {
        // Nothing can be escaped inside single quotes, so a quote in the path closes the string,
        // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace localhealthcheck::healthcommon
