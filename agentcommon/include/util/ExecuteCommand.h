#pragma once

#include <string>

#include "util/CommandDetails.h"
#include "util/CommandResult.h"

namespace util {

// Runs the command line through /bin/sh -c, capturing standard output and standard error
// separately, each bounded by the details' byte cap, and the whole run by its time limit,
// cut to the details' stop grace once the application is asked to stop (the child's
// process group is killed when it runs over). The child is reaped by its pid.
// Returns true when the command was started and exited (whatever its exit status);
// false when it could not be started, was killed or ran over a limit (result.timedOut);
// result.error then says why.
bool ExecuteCommand(const CommandDetails& details, CommandResult& result);

// Quotes a value so the shell passes it as one uninterpreted argument.
std::string ShellQuote(const std::string& value);

}  // namespace util
