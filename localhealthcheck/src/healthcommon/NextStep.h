#pragma once

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>

#include "dbsqlstorage/ConfigDbSnapshot.h"
#include "healthcommon/ReportFileWriter.h"
#include "healthcommon/WorkingDirectory.h"

namespace localhealthcheck::healthcommon {

// What the user does next when a run ends without its reports, or without one of them: one
// line on standard error, "Next step: " and the action, right after the line that says why.
// Each step is made from the outcome the failing step of the run returned; every text of
// them is here.
class NextStep {
public:
    // The paths a step may name.
    struct Places {
        std::string agentConfFile;    // the agent's .conf file
        std::string logConfigFile;    // the tool's log configuration
        std::string sampleLogConfig;  // the sample log configuration installed with the tool
        std::string agentDatabase;    // the agent's Config.db
        std::string workingDirectory;
    };

    // The agent's package, as the installation check asks for it.
    static constexpr const char* AGENT_PACKAGE = "com.vexlor.cloud-agent";
    // A directory for the tool's log and reports that nobody but root can change.
    static constexpr const char* ROOT_ONLY_LOG_DIR = "/Library/Logs/VexlorHealthCheck";
    // Room asked for beside the copy of the agent's database: the reports and the copy's journal.
    static constexpr std::int64_t ROOM_BESIDE_COPY = 1024 * 1024;

    // The sample log configuration where this installation of the tool has it.
    static std::string InstalledSampleLogConfig();

    // Run as root. runArgument is the run's argument ("NO" or "runPatch").
    static std::string RunAsRoot(const std::string& runArgument);
    // The rejected argument.
    static std::string UseAnAcceptedArgument();

    // The log configuration is missing; agentConfPresent tells whether the agent's .conf is there.
    static std::string LogConfigMissing(const Places& places, bool agentConfPresent);
    // The logger refused the log configuration with error.
    static std::string LogConfigRefused(const Places& places, const std::exception& error);

    // The working directory could not be used (outcome other than READY).
    static std::string WorkingDirectoryUnusable(const Places& places, const WorkingDirectory::Result& opened);
    // The working directory could be neither created nor opened: error is the system's errno.
    static std::string WorkingDirectoryNotCreated(const Places& places, int error);

    // No copy of the agent's database: the snapshot's outcome (not TAKEN); agentDatabaseBytes
    // is the size of the database with its -wal (what the copy needs).
    static std::string DatabaseNotCopied(const Places& places, const dbsqlstorage::ConfigDbSnapshot::Result& snapshot,
                                         std::int64_t agentDatabaseBytes);
    // A working copy left by an earlier run cannot be removed.
    static std::string StaleCopyStays(const std::string& workingCopy);
    // The copy was made, and the engine cannot read it: the agent's database is at fault.
    static std::string DatabaseDamaged(const Places& places);

    // A report at reportPath of reportBytes was not written.
    static std::string ReportNotWritten(const std::string& reportPath, std::size_t reportBytes,
                                        const ReportFileWriter::Result& written, uid_t effectiveUid);

    // A run abandoned by an error nothing here knows more about.
    static std::string Unexpected();

    // Writes the line "Next step: " + step, escaped for the terminal, to out.
    static void Say(std::ostream& out, const std::string& step);

    // A path as one word of a shell command: as it is when it needs no quotes, else in single quotes.
    static std::string ShellWord(const std::string& path);
};

}  // namespace localhealthcheck::healthcommon
