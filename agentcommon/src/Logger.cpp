#include "vagent/common/Logger.h"

#include <atomic>

#include <pthread.h>
#include <unistd.h>

#include <Poco/AutoPtr.h>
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

}  // namespace

void Logger::Initialize(const std::string& configPath, const std::string& loggerName) {
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> config(
        new Poco::Util::PropertyFileConfiguration(configPath));
    Poco::Util::LoggingConfigurator configurator;
    configurator.configure(config);
    defaultLogger.store(&Poco::Logger::get(loggerName));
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
