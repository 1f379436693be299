#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace util {

// One shell command line to run with /bin/sh -c, with the limits that bound it.
class CommandDetails {
public:
    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT = std::chrono::seconds(30);
    static constexpr std::chrono::milliseconds DEFAULT_STOP_GRACE = std::chrono::seconds(2);

    explicit CommandDetails(std::string commandLine, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
                            std::size_t maxOutputBytes = 4 * 1024 * 1024,
                            std::chrono::milliseconds stopGrace = DEFAULT_STOP_GRACE)
        : commandLine_(std::move(commandLine)),
          timeout_(timeout),
          maxOutputBytes_(maxOutputBytes),
          stopGrace_(stopGrace) {}

    const std::string& GetCommandLine() const { return commandLine_; }
    std::chrono::milliseconds GetTimeout() const { return timeout_; }
    // Cap for each of standard output and standard error; bytes beyond it are dropped.
    std::size_t GetMaxOutputBytes() const { return maxOutputBytes_; }
    // Once the application is asked to stop (util::IsAppStopRequested()), the command runs
    // at most this much longer, or this long when it starts after the request.
    std::chrono::milliseconds GetStopGrace() const { return stopGrace_; }

private:
    std::string commandLine_;
    std::chrono::milliseconds timeout_;
    std::size_t maxOutputBytes_;
    std::chrono::milliseconds stopGrace_;
};

}  // namespace util
