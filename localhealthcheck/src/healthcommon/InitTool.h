#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "healthcommon/ErrorContext.h"
#include "healthcommon/NextStep.h"
#include "healthcommon/RunFiles.h"
#include "healthcommon/ToolConfig.h"
#include "healthcommon/WorkingDirectory.h"

namespace localhealthcheck::healthcommon {

// Prepares a run: the logger, the working directory with its copy of the agent database,
// and the paths the agent's own configuration decides. Every problem met is kept as an
// error record.
class InitTool {
public:
    // logConfigPath is the tool's log configuration; tests point it elsewhere, and make the
    // working directory's lock fail through lockCall.
    explicit InitTool(ToolConfig& config, std::string logConfigPath = GetLogConfigFilePath(),
                      WorkingDirectory::LockCall lockCall = ::flock);

    const std::vector<ErrorContext>& GetErrorMsgs() const { return errors_; }

    // Configures the default logger from the log configuration; false when it is missing
    // or invalid.
    bool InitLogger();

    // Creates the working directory (owner-only) when it is missing, checks that it can be
    // trusted and takes the run's lock on it (WorkingDirectory). Anything but READY is
    // recorded, logged and means that nothing may be done in the directory. Throws
    // std::system_error when the directory can be neither created nor opened.
    WorkingDirectory::Outcome OpenWorkingDirectory();

    // The directory opened by OpenWorkingDirectory; null before it succeeded.
    const WorkingDirectory* GetWorkingDirectory() const { return workingDirectory_.get(); }

    // Names this run's files in the open working directory from the paths as they stand:
    // called once, after OpenWorkingDirectory returned READY and the report names were fixed
    // (TakeFreeReportNames).
    const RunFiles& NameRunFiles();
    // The names NameRunFiles gave; null before.
    const RunFiles* GetRunFiles() const { return runFiles_ ? &*runFiles_ : nullptr; }

    // Makes sure the working directory is open (OpenWorkingDirectory, when not done yet) and
    // holds a fresh copy of the agent's configuration database, under the name NameRunFiles
    // gave (named here when it was not called). Throws RunAbandoned when the copy cannot be
    // made (the database cannot be read, the directory takes no copy).
    bool CreateWorkingDirectory();

    // Reads the agent's .conf file, shows the account settings and, when it names a log
    // directory, derives every path of the run from it. False when the file is missing
    // or unreadable.
    bool AgentConf(const std::string& installPath);

    // Takes the CA certificate path for this platform from the agent's JSON configuration.
    void PopulateCAPath();

    // What the user does next after the last set-up step that failed (NextStep); empty while
    // none failed.
    const std::string& GetNextStep() const { return nextStep_; }
    // The run's paths a next step names.
    NextStep::Places GetPlaces() const;

private:
    std::vector<ErrorContext> errors_;
    std::string nextStep_;
    ToolConfig& config_;
    std::string logConfigPath_;
    WorkingDirectory::LockCall lockCall_;
    std::unique_ptr<WorkingDirectory> workingDirectory_;
    std::optional<RunFiles> runFiles_;
};

}  // namespace localhealthcheck::healthcommon
