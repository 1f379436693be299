#pragma once

#include <cstddef>

namespace localhealthcheck::healthcommon {

class RunFiles;
class WorkingDirectory;

// Number of entries of the working directory that Cleanup keeps.
constexpr std::size_t KEPT_WORKING_DIRECTORY_ENTRIES = 21;
// How long, without the lock, another run's working copy and temporary report files are taken
// to be in use: far longer than any run lasts.
constexpr long long LEFTOVER_AGE_SECONDS = 3600;

// Works inside the checked and locked working directory, through its descriptor, so that
// nothing outside it is ever touched. Deletes, silently, only what runs of this tool make for
// themselves: this run's working copy of the agent database (files.CopyName()) with the
// -journal, -wal and -shm files beside it, and temporary report files that killed runs left
// behind. Without the lock another run may be at work beside this one: its temporary files and
// its working copy (files.SharedCopyName() "." process id, with the files beside it) are deleted
// only once they are older than LEFTOVER_AGE_SECONDS, and count for nothing until then.
// Everything else (another file named like the copy included) is an entry: only the newest are
// kept, each deletion announced on standard output. The run's reports (files.ReportNames())
// always stay and count among the kept ones, whatever their modification times.
// Links are removed as links and never followed; directories go at any depth. An entry that
// vanishes while it is deleted counts as deleted; one that cannot be deleted is named with the
// reason on standard error and in the log, and stays. Always returns true.
bool Cleanup(const WorkingDirectory& directory, const RunFiles& files);

}  // namespace localhealthcheck::healthcommon
