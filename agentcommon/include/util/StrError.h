#pragma once

#include <string>

namespace util {

// The system's text for an errno value, safe to call from any thread.
std::string strerror(int errorNumber);

}  // namespace util
