/*
 * Passes the text as an argument, so a % in it stays literal.
 */
#include "healthcommon/SystemLog.h"

#include <syslog.h>

namespace localhealthcheck::healthcommon {

void WriteSystemLog(const std::string& text) {
    ::syslog(LOG_CRIT, "%s", text.c_str());
}

}  // namespace localhealthcheck::healthcommon
