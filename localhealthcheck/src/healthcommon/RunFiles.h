#pragma once

#include <string>
#include <vector>

namespace localhealthcheck::healthcommon {

class ToolConfig;
class WorkingDirectory;

// The names, inside the run's working directory, of the files the run makes there: its copy of
// the agent's database and its two reports. ToolConfig holds them as whole paths, but the run
// works on them by name through the open directory; every name comes from here. Made once the
// report names are fixed (TakeFreeReportNames), so later restamps of ToolConfig change nothing.
class RunFiles {
public:
    // The copy alone, for a run that ends before it writes a report. sharedCopyName is what
    // every run calls its copy.
    RunFiles(const WorkingDirectory& directory, std::string sharedCopyName);
    // The copy and the two reports.
    RunFiles(const WorkingDirectory& directory, std::string sharedCopyName, std::string detailReportName,
             std::string conciseReportName);

    // The names of config's paths: the copy and the two reports.
    static RunFiles Of(const ToolConfig& config, const WorkingDirectory& directory);
    // The name of config's copy alone.
    static RunFiles CopyOf(const ToolConfig& config, const WorkingDirectory& directory);

    // What every run calls its copy while it holds the directory's lock; a run without the lock
    // adds "." and its process id.
    const std::string& SharedCopyName() const { return sharedCopyName_; }
    // This run's own copy (WorkingDirectory::OwnName of the shared name).
    const std::string& CopyName() const { return copyName_; }
    // Empty for a run without reports.
    const std::string& DetailReportName() const { return detailReportName_; }
    const std::string& ConciseReportName() const { return conciseReportName_; }
    // The run's reports, which its clean-up keeps: none, or the detail and the concise report.
    std::vector<std::string> ReportNames() const;

private:
    std::string sharedCopyName_;
    std::string copyName_;
    std::string detailReportName_;
    std::string conciseReportName_;
    bool hasReports_;
};

}  // namespace localhealthcheck::healthcommon
