#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace util {

// One shell command line to run with /bin/sh -c, with the limits that bound it.
class CommandDetails {
public:
    explicit CommandDetails(std::string commandLine,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60),
                            std::size_t maxOutputBytes = 4 * 1024 * 1024)
        : commandLine_(std::move(commandLine)), timeout_(timeout), maxOutputBytes_(maxOutputBytes) {}

    const std::string& GetCommandLine() const { return commandLine_; }
    std::chrono::milliseconds GetTimeout() const { return timeout_; }
    // Cap for each of standard output and standard error; bytes beyond it are dropped.
    std::size_t GetMaxOutputBytes() const { return maxOutputBytes_; }

private:
    std::string commandLine_;
    std::chrono::milliseconds timeout_;
    std::size_t maxOutputBytes_;
};

}  // namespace util
