#include "support/ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <Poco/File.h>
#include <Poco/Path.h>

#include "platform/ProcessTable.h"

extern char** environ;

namespace testsupport {

namespace {

constexpr std::chrono::seconds EXEC_LIMIT{30};

std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string resolved = real != nullptr ? real : path;
    ::free(real);
    return resolved;
}

// Whether a line of /proc/<pid>/maps names a file mapping of path
// ("address perms offset device inode path").
bool MapsFile(const std::string& mapsLine, const std::string& path) {
    return mapsLine.size() > path.size() && mapsLine.compare(mapsLine.size() - path.size(), path.size(), path) == 0 &&
           mapsLine[mapsLine.size() - path.size() - 1] == ' ';
}

bool IsMapped(pid_t pid, const std::string& path) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (MapsFile(line, path)) {
            return true;
        }
    }
    return false;
}

// Whether the process sleeps waiting for something (state S in /proc/<pid>/stat, the first
// field after the parenthesised name). While the kernel loads a program and the dynamic
// loader maps its libraries the process is running (R) or waiting for the disk (D).
bool IsWaiting(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t nameEnd = stat.rfind(')');
    return nameEnd != std::string::npos && stat.compare(nameEnd, 4, ") S ") == 0;
}

// Whether the child executes the program at path: the process table names it as the child's
// executable and, where there is a proc file system to tell, the program is mapped and the
// child waits. Without one (macOS) the process table's answer is all there is.
bool IsExecuting(pid_t pid, const std::string& path) {
    std::string executable;
    if (!platform::ProcessTable::System().GetExecutablePath(pid, executable) || executable != path) {
        return false;
    }
    if (::access("/proc/self/stat", R_OK) != 0) {
        return true;
    }
    return IsMapped(pid, path) && IsWaiting(pid);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{path};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + path);
    }
    try {
        WaitUntilExecuting(path);
    } catch (...) {
        Stop();
        throw;
    }
}

ChildProcess::~ChildProcess() {
    Stop();
}

void ChildProcess::WaitUntilExecuting(const std::string& path) const {
    const std::string mapped = RealPath(path);
    const auto limit = std::chrono::steady_clock::now() + EXEC_LIMIT;
    while (!IsExecuting(pid_, mapped)) {
        siginfo_t ended{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0) {
            throw std::runtime_error(path + " ended before it was executing");
        }
        if (std::chrono::steady_clock::now() > limit) {
            throw std::runtime_error(path + " was not executing and waiting after 30 seconds");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::Stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

void CopySleepTo(const std::string& path) {
    Poco::File(Poco::Path(path).parent()).createDirectories();
    Poco::File("/bin/sleep").copyTo(path);
}

}  // namespace testsupport
