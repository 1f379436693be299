#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace localhealthcheck::healthcommon {

class WorkingDirectory;

// Number of entries of the working directory that Cleanup keeps.
constexpr std::size_t KEPT_WORKING_DIRECTORY_ENTRIES = 21;
// How long, without the lock, another run's files are taken to be in use.
constexpr long long LEFTOVER_AGE_SECONDS = 3600;

// Works inside the checked and locked working directory, through its descriptor, so that
// nothing outside it is ever touched: deletes the run's working copy of the agent database
// (directory.OwnName(workingCopyName)) with the -journal, -wal and -shm files beside it, and
// what killed runs left behind (temporary report files, their own working copies), silently:
// they are no reports. Then keeps only the newest entries, announcing each deletion on standard
// output. The entries named in keptNames (the current run's reports) always stay and count among
// the kept ones, whatever their modification times. Without the lock another run may be at work
// beside this one: its temporary files and working copy stay while younger than an hour, and
// count for nothing. Links are removed as links and never followed; directories go at any depth.
// Throws std::system_error when an entry cannot be deleted. Always returns true.
bool Cleanup(const WorkingDirectory& directory, const std::string& workingCopyName,
             const std::vector<std::string>& keptNames);

}  // namespace localhealthcheck::healthcommon
