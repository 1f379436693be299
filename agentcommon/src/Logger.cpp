#include "vagent/common/Logger.h"

#include <atomic>

#include <pthread.h>
#include <unistd.h>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Util/LoggingConfigurator.h>
#include <Poco/Util/PropertyFileConfiguration.h>

namespace vagent::common {

namespace {

std::atomic<Poco::Logger*> defaultLogger{nullptr};

Poco::Logger& SilentLogger() {
    static Poco::Logger& silent = [] () -> Poco::Logger& {
        Poco::Logger& logger = Poco::Logger::get("vagent.unconfigured");
        logger.setLevel(0);
        return logger;
    }();
    return silent;
}

// The property reader takes any text (a line without "=" is a key with an empty value),
// so a file that is not a logging configuration at all is caught here.
void RequireSection(const Poco::Util::AbstractConfiguration& config, const std::string& section,
                    const std::string& configPath) {
    Poco::Util::AbstractConfiguration::Keys keys;
    config.keys(section, keys);
    if (keys.empty()) {
        throw Poco::DataFormatException("log configuration without " + section, configPath);
    }
}

}  // namespace

void Logger::Initialize(const std::string& configPath, const std::string& loggerName) {
    Poco::File file(configPath);
    if (!file.exists()) {
        throw Poco::FileNotFoundException(configPath);
    }
    if (!file.isFile()) {
        throw Poco::OpenFileException("not a regular file", configPath);
    }
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> config(
        new Poco::Util::PropertyFileConfiguration(configPath));
    RequireSection(*config, "logging.loggers", configPath);
    RequireSection(*config, "logging.channels", configPath);
    Poco::Util::LoggingConfigurator configurator;
    configurator.configure(config);

    Poco::Logger& logger = Poco::Logger::get(loggerName);
    Poco::Channel::Ptr channel = logger.getChannel();
    if (!channel) {
        throw Poco::DataFormatException("log configuration gives logger " + loggerName + " no channel",
                                        configPath);
    }
    // Opening now makes a log file that cannot be created fail here, not at the first line.
    channel->open();
    defaultLogger.store(&logger);
}

Poco::Logger& Logger::GetDefaultLogger() {
    Poco::Logger* logger = defaultLogger.load();
    return logger != nullptr ? *logger : SilentLogger();
}

long Logger::CurrentThreadId() {
#if defined(__linux__)
    return static_cast<long>(::gettid());
#else
    return static_cast<long>(reinterpret_cast<intptr_t>(pthread_self()));
#endif
}

}  // namespace vagent::common
