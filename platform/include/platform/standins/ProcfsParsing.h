#pragma once

#include <string>

#include "platform/ProcessTable.h"

// Parsers for the texts of /proc, kept apart from the reading so they can be tested
// on literal text.
namespace platform::procfs {

// The kernel keeps at most this many characters of a process name (TASK_COMM_LEN - 1).
constexpr std::size_t KERNEL_NAME_WIDTH = 15;

// True when a /proc entry name is a process id (decimal digits only, fits ProcessId, > 0).
bool ParsePidEntryName(const std::string& entryName, ProcessId& pid);

// Reads /proc/PID/stat text: CPU times (clock ticks, converted to nanoseconds), virtual
// size (bytes) and resident size (pages, converted to bytes). The process name inside
// the parentheses may itself hold blanks and parentheses. False on malformed text.
bool ParseStat(const std::string& statText, long clockTicksPerSecond, long pageSize, TaskInfo& info);

// The full process name from /proc/PID/comm (cut by the kernel at 15 characters, with a
// line feed) and the target of /proc/PID/exe (empty when unreadable): the executable's
// base name when the kernel name is a cut-off beginning of it, otherwise the kernel name.
std::string FullProcessName(const std::string& commText, const std::string& exeTarget);

}  // namespace platform::procfs
