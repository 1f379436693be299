#include "vagent/common/Logger.h"

#include <atomic>
#include <sstream>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/LoggingConfigurator.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include "util/RegularFile.h"

namespace vagent::common {

namespace {

// A logging configuration is a few dozen lines.
constexpr std::size_t MAX_LOG_CONFIG_BYTES = 4 * 1024 * 1024;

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

// A channel's log file that exists must be a regular file (or a link to one): opening a
// FIFO for writing waits for a reader, and a device is no log. A file not yet there is
// created by the channel.
void RequireRegularChannelFiles(const Poco::Util::AbstractConfiguration& config, const std::string& configPath) {
    Poco::Util::AbstractConfiguration::Keys channels;
    config.keys("logging.channels", channels);
    for (const std::string& channel : channels) {
        const std::string path = config.getString("logging.channels." + channel + ".path", "");
        struct stat info = {};
        if (!path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            throw Poco::DataFormatException("log file of channel " + channel + " is not a regular file: " + path,
                                            configPath);
        }
    }
}

}  // namespace

void Logger::Initialize(const std::string& configPath, const std::string& loggerName) {
    const util::RegularFileContent content = util::ReadRegularFile(configPath, MAX_LOG_CONFIG_BYTES);
    if (content.status == util::RegularFileStatus::MISSING) {
        throw Poco::FileNotFoundException(configPath);
    }
    if (!content.Ok()) {
        throw Poco::OpenFileException(configPath + " is " + content.Describe());
    }
    std::istringstream stream(content.bytes);
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> config(new Poco::Util::PropertyFileConfiguration(stream));
    RequireSection(*config, "logging.loggers", configPath);
    RequireSection(*config, "logging.channels", configPath);
    RequireRegularChannelFiles(*config, configPath);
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
