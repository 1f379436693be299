#pragma once

#include <exception>
#include <string>

namespace localhealthcheck::healthcommon {

// What went wrong, for a log line or a reason: a POCO exception's display text (its what()
// is only the name of its kind, and the message of a file exception only the path), else
// what().
std::string ExceptionText(const std::exception& error);

}  // namespace localhealthcheck::healthcommon
