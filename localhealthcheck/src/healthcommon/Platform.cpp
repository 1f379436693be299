/*
 * Answers with a fixed platform name and logs a trace line on every call.
 */
#include "healthcommon/Platform.h"

#include "vagent/common/LogLine.h"

namespace localhealthcheck::healthcommon {

std::string GetPlatform() {
    const std::string platform = "OSX";
    vagent::common::LogTrace("Platform Detected: ", platform);
    return platform;
}

}  // namespace localhealthcheck::healthcommon
