#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// A program started by the test, stopped (SIGKILL) and reaped when the object goes away
// unless Stop() did so first. The constructor returns once the program is executing and,
// where /proc tells, waits (sleep(1), a server), so its name, executable path and memory
// figures are the program's own, libraries included.
class ChildProcess {
public:
    // Starts path with the given arguments (argv[0] is path) and waits until it executes;
    // throws std::runtime_error when it cannot be started or does not get there.
    ChildProcess(const std::string& path, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the process table names path as the child's executable and, where /proc
    // tells, the program is mapped into the child (the kernel maps it late in exec, after the
    // process has taken the new name and executable link) and the child sleeps, waiting: the
    // dynamic loader has mapped the libraries by then. Meant for
    // programs that block once started; throws std::runtime_error when that does not happen
    // within 30 seconds or the child ended.
    void WaitUntilExecuting(const std::string& path) const;

    pid_t Pid() const { return pid_; }
    void Stop();

private:
    pid_t pid_ = -1;
};

// Copies /bin/sleep to path, creating its folders: started with an argument such as "60",
// it gives a real process under whatever executable name a test needs.
void CopySleepTo(const std::string& path);

}  // namespace testsupport
