#pragma once

#include <string>

namespace localhealthcheck::healthcommon {

// The platform name under which the agent's configuration lists this machine's CA file.
std::string GetPlatform();

}  // namespace localhealthcheck::healthcommon
