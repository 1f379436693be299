#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using ProcessId = std::int32_t;

// What the kernel accounts for one process.
struct TaskInfo {
    std::uint64_t virtualSize = 0;      // bytes
    std::uint64_t residentSize = 0;     // bytes
    std::uint64_t totalUserTime = 0;    // nanoseconds of CPU time in user mode
    std::uint64_t totalSystemTime = 0;  // nanoseconds of CPU time in the kernel
};

// The system's process table. Every answer is a snapshot: processes come and go between
// calls, so a process listed by ListPids may be gone when it is asked about.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // How many process ids a list of all processes needs room for now (with some slack for
    // processes that start meanwhile); 0 when the table cannot be read.
    virtual std::size_t CountPids() const = 0;

    // Writes the ids of all processes into pids, at most pids.size() of them, and returns
    // how many were written; 0 when the table cannot be read.
    virtual std::size_t ListPids(std::vector<ProcessId>& pids) const = 0;

    // The process's full name (not cut to a kernel field width). False when the process
    // is gone or cannot be looked at; name is then unchanged.
    virtual bool GetName(ProcessId pid, std::string& name) const = 0;

    // The absolute path of the file the process executes. False when unknown.
    virtual bool GetExecutablePath(ProcessId pid, std::string& path) const = 0;

    // Memory sizes and CPU times of the process. False when unknown, with errno saying why
    // (EPERM: the process belongs to another user and only root may look); info is then
    // unchanged.
    virtual bool GetTaskInfo(ProcessId pid, TaskInfo& info) const = 0;

    // The process table of the machine this program runs on. Lives for the whole process.
    static const ProcessTable& System();
};

}  // namespace platform
