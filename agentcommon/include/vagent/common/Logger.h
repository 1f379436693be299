#pragma once

#include <string>

#include <Poco/Exception.h>
#include <Poco/Logger.h>

namespace vagent::common {

// What Logger::Initialize itself refuses in a log configuration, its message a whole sentence
// (a Poco::DataFormatException). Two refusals of a log file call for a step of their own: the
// file lies behind a directory someone other than root and the running user controls, or the
// file at its name is not the tool's own (a link, no regular file, more than one link, another
// owner).
POCO_DECLARE_EXCEPTION(, LogConfigRefusedException, Poco::DataFormatException)
POCO_DECLARE_EXCEPTION(, LogFileNotTrustedException, LogConfigRefusedException)
POCO_DECLARE_EXCEPTION(, LogFileNotOwnException, LogConfigRefusedException)

// Process-wide default logger of the agent's tools.
class Logger {
public:
    // Applies the logging configuration in configPath (POCO's logging-configuration
    // property format: logging.loggers.*, logging.channels.*, logging.formatters.*)
    // and makes the logger named loggerName the default logger.
    // The file is read only when it is a regular file (or a link to one) of at most 4 MiB.
    // Throws a Poco::Exception when the file is missing or unreadable, holds no
    // logging.loggers or logging.channels section, names an unknown class, property or
    // channel, leaves the logger without a channel, names a log file in a directory that
    // does not exist or that someone other than root and the running user controls (that
    // directory or one above it), names a log file that is a link, no regular file (a FIFO
    // would hold the run), has more than one link or belongs to someone else, or the channel
    // cannot be opened; the default logger is then unchanged. A missing log file is created
    // owner-only.
    static void Initialize(const std::string& configPath, const std::string& loggerName);

    // The default logger. Before Initialize succeeded it is a logger with level 0,
    // so nothing is composed or written.
    static Poco::Logger& GetDefaultLogger();
};

}  // namespace vagent::common
