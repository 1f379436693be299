#pragma once

namespace localhealthcheck::healthcommon {

class ToolConfig;
class WorkingDirectory;

// Report names carry the UTC second, and a run that finished within the second this run's
// names were stamped in may hold them. Called once the run holds the working directory's
// lock: while a report name of the run exists there, waits for the next second and stamps
// both names anew. False when the names are still taken after a few seconds (a clock that
// does not move on, or files someone else made).
bool TakeFreeReportNames(ToolConfig& config, const WorkingDirectory& directory);

}  // namespace localhealthcheck::healthcommon
