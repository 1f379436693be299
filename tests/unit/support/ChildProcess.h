#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// A program started by the test, stopped (SIGKILL) and reaped when the object goes away
// unless Stop() did so first.
class ChildProcess {
public:
    // Starts path with the given arguments (argv[0] is path); throws std::runtime_error
    // when it cannot be started.
    ChildProcess(const std::string& path, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    void Stop();

private:
    pid_t pid_ = -1;
};

}  // namespace testsupport
