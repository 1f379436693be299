#pragma once

#include <string>

namespace localhealthcheck::healthcommon {

// Sends one line to the system log at LOG_CRIT. Reserved for the few fatal conditions
// an administrator must see even when the tool's own log is not working.
void WriteSystemLog(const std::string& text);

}  // namespace localhealthcheck::healthcommon
