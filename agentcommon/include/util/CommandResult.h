#pragma once

#include <string>

namespace util {

// What a command printed and how it ended.
struct CommandResult {
    std::string output;     // standard output
    std::string error;      // standard error, or why the command could not be run
    int exitCode = -1;      // exit status, or -1 when it did not exit normally
    bool timedOut = false;  // killed after its time limit or its grace after a stop request
};

}  // namespace util
