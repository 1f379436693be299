#pragma once

#include <sstream>
#include <string>

#include <Poco/Message.h>

#include "util/EscapedText.h"
#include "util/SystemCalls.h"
#include "vagent/common/Logger.h"

namespace vagent::common {

// Sends "[" thread id "]:" followed by the parts to the default logger at the given
// POCO priority (3 error, 4 warning, 6 information, 8 trace). The text is composed only
// when the logger's level admits the priority, so a suppressed line costs a comparison.
// Control characters and bytes that are not UTF-8 in it are escaped as on the terminal
// (util::EscapeForTerminal): a value from outside cannot forge log lines.
template <typename... Parts>
void LogLine(Poco::Message::Priority priority, const Parts&... parts) {
    Poco::Logger& logger = Logger::GetDefaultLogger();
    if (logger.getLevel() < static_cast<int>(priority)) {
        return;
    }
    std::ostringstream text;
    text << "[" << util::CurrentThreadId() << "]:";
    (text << ... << parts);
    logger.log(Poco::Message(logger.name(), util::EscapeForTerminal(text.str()), priority));
}

template <typename... Parts>
void LogError(const Parts&... parts) {
    LogLine(Poco::Message::PRIO_ERROR, parts...);
}

template <typename... Parts>
void LogWarning(const Parts&... parts) {
    LogLine(Poco::Message::PRIO_WARNING, parts...);
}

template <typename... Parts>
void LogInfo(const Parts&... parts) {
    LogLine(Poco::Message::PRIO_INFORMATION, parts...);
}

template <typename... Parts>
void LogTrace(const Parts&... parts) {
    LogLine(Poco::Message::PRIO_TRACE, parts...);
}

}  // namespace vagent::common
