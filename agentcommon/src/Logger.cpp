#include "vagent/common/Logger.h"

#include <atomic>
#include <cerrno>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/LoggingConfigurator.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include "util/FileDescriptor.h"
#include "util/PathName.h"
#include "util/RegularFile.h"
#include "util/StrError.h"
#include "util/TrustedDirectory.h"

namespace vagent::common {

POCO_IMPLEMENT_EXCEPTION(LogConfigRefusedException, Poco::DataFormatException, "Log configuration refused")
POCO_IMPLEMENT_EXCEPTION(LogFileNotTrustedException, LogConfigRefusedException, "Log configuration refused")
POCO_IMPLEMENT_EXCEPTION(LogFileNotOwnException, LogConfigRefusedException, "Log configuration refused")

namespace {

// A logging configuration is a few dozen lines.
constexpr std::size_t MAX_LOG_CONFIG_BYTES = 4 * 1024 * 1024;

std::atomic<Poco::Logger*> defaultLogger{nullptr};

Poco::Logger& SilentLogger() {
    static Poco::Logger& silent = []() -> Poco::Logger& {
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
        throw LogConfigRefusedException("log configuration without " + section, configPath);
    }
}

[[noreturn]] void RefuseLogFile(const std::string& path, const std::string& why) {
    throw LogConfigRefusedException("log file " + path + " " + why);
}

[[noreturn]] void RefuseForeignLogFile(const std::string& path, const std::string& why) {
    throw LogFileNotOwnException("log file " + path + " " + why);
}

// Opens an existing log file without following a link or waiting on a FIFO, or creates it
// owner-only; -1 with errno set otherwise. A run started at the same time may create the file
// between the two calls: it is then opened as that run left it.
int OpenOrCreateLogFile(int dirFd, const std::string& name) {
    constexpr int ATTEMPTS = 3;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        util::FileDescriptor created = util::CreateOwnerOnlyFile(dirFd, name, util::IfModeNotSet::KEEP_FILE);
        if (created.IsOpen()) {
            return created.Release();
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

[[noreturn]] void RefuseDirectory(const std::string& path, const util::TrustedDirectory::Result& directory) {
    if (directory.outcome == util::TrustedDirectory::Outcome::NOT_TRUSTED) {
        throw LogFileNotTrustedException("log file " + path + " is in a directory others control (" + directory.reason +
                                         ")");
    }
    RefuseLogFile(path, "cannot be reached: " + util::strerror(directory.error));
}

// A channel's log file is written by root: it must sit in a directory whose whole chain
// nobody else controls, and be the tool's own regular file (not a link, one link only,
// owned by root or the running user); a missing one is created owner-only. Its directory may
// not be shared even when sticky: a rotating channel re-creates its file by name, following
// whatever link stands there by then. The channel is then given the file's checked path,
// which nobody else can make name another file.
void PrepareChannelFile(Poco::Util::AbstractConfiguration& config, const std::string& key) {
    const std::string path = config.getString(key, "");
    if (path.empty()) {
        return;
    }
    if (path.back() == '/') {
        RefuseLogFile(path, "names no file");
    }
    const util::TrustedDirectory::Result directory =
        util::TrustedDirectory::OpenParentOf(path, util::TrustedDirectory::Entry::SHARED);
    if (directory.outcome == util::TrustedDirectory::Outcome::UNREACHABLE && directory.error == EINVAL) {
        RefuseLogFile(path, "names no file");
    }
    if (directory.outcome != util::TrustedDirectory::Outcome::TRUSTED) {
        RefuseDirectory(path, directory);
    }
    const util::FileDescriptor file(OpenOrCreateLogFile(directory.directory.Get(), directory.name));
    struct stat info = {};
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0) {
        if (errno == ELOOP) {
            RefuseForeignLogFile(path, "is a symbolic link");
        }
        RefuseLogFile(path, "cannot be opened: " + util::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        RefuseForeignLogFile(path, "is not a regular file");
    }
    if (info.st_nlink != 1) {
        RefuseForeignLogFile(path, "has " + std::to_string(info.st_nlink) + " links");
    }
    if (!util::TrustedDirectory::OwnerTrusted(info, ::geteuid())) {
        RefuseForeignLogFile(path, "is owned by user " + std::to_string(info.st_uid));
    }
    config.setString(key, util::PathName::Join(directory.path, directory.name));
}

// Both files a channel may write: the primary one and, for a channel that has one, the
// secondary one it alternates with.
void PrepareChannelFiles(Poco::Util::AbstractConfiguration& config) {
    Poco::Util::AbstractConfiguration::Keys channels;
    config.keys("logging.channels", channels);
    for (const std::string& channel : channels) {
        for (const char* property : {"path", "secondaryPath"}) {
            PrepareChannelFile(config, "logging.channels." + channel + "." + property);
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
    PrepareChannelFiles(*config);
    Poco::Util::LoggingConfigurator configurator;
    configurator.configure(config);

    Poco::Logger& logger = Poco::Logger::get(loggerName);
    Poco::Channel::Ptr channel = logger.getChannel();
    if (!channel) {
        throw LogConfigRefusedException("log configuration gives logger " + loggerName + " no channel", configPath);
    }
    // Opening now makes a log file that cannot be created fail here, not at the first line.
    channel->open();
    defaultLogger.store(&logger);
}

Poco::Logger& Logger::GetDefaultLogger() {
    Poco::Logger* logger = defaultLogger.load();
    return logger != nullptr ? *logger : SilentLogger();
}

}  // namespace vagent::common
