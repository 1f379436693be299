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
#include "util/RegularFile.h"
#include "util/StrError.h"
#include "util/TrustedDirectory.h"

namespace vagent::common {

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
        throw Poco::DataFormatException("log configuration without " + section, configPath);
    }
}

[[noreturn]] void RefuseLogFile(const std::string& path, const std::string& why) {
    throw Poco::DataFormatException("log file " + path + " " + why);
}

// Opens an existing log file without following a link or waiting on a FIFO, or creates it
// owner-only; -1 with errno set otherwise.
int OpenOrCreateLogFile(int dirFd, const std::string& name) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) {
        return fd;
    }
    const int created =
        ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (created >= 0) {
        ::fchmod(created, S_IRUSR | S_IWUSR);  // whatever the umask
    }
    return created;
}

// A channel's log file is written by root: it must sit in a directory whose whole chain
// nobody else controls, and be the tool's own regular file (not a link, one link only,
// owned by root or the running user); a missing one is created owner-only. The channel is
// then given the file's checked path, which nobody else can make name another file.
void PrepareChannelFile(Poco::Util::AbstractConfiguration& config, const std::string& channel) {
    const std::string key = "logging.channels." + channel + ".path";
    const std::string path = config.getString(key, "");
    if (path.empty()) {
        return;
    }
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string checkedDirectory;
    util::TrustedDirectory chain;
    if (name.empty() || name == "." || name == "..") {
        RefuseLogFile(path, "names no file");
    }
    if (!util::TrustedDirectory::Resolve(directory, checkedDirectory) || !chain.Open(checkedDirectory)) {
        if (chain.Problem().empty()) {
            RefuseLogFile(path, "cannot be reached: " + util::strerror(chain.Error() != 0 ? chain.Error() : errno));
        }
        RefuseLogFile(path,
                      "is in a directory others control (" + chain.ProblemComponent() + " " + chain.Problem() + ")");
    }
    // A file made here is the tool's own, so a sticky directory is good enough.
    if (!chain.CheckLast(true)) {
        RefuseLogFile(path,
                      "is in a directory others control (" + chain.ProblemComponent() + " " + chain.Problem() + ")");
    }
    const util::FileDescriptor file(OpenOrCreateLogFile(chain.Descriptor(), name));
    struct stat info = {};
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0) {
        RefuseLogFile(
            path, errno == ELOOP ? std::string("is a symbolic link") : "cannot be opened: " + util::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        RefuseLogFile(path, "is not a regular file");
    }
    if (info.st_nlink != 1) {
        RefuseLogFile(path, "has " + std::to_string(info.st_nlink) + " links");
    }
    if (!util::TrustedDirectory::OwnerTrusted(info, chain.EffectiveUid())) {
        RefuseLogFile(path, "is owned by user " + std::to_string(info.st_uid));
    }
    config.setString(key, (chain.Path() == "/" ? "" : chain.Path()) + "/" + name);
}

void PrepareChannelFiles(Poco::Util::AbstractConfiguration& config) {
    Poco::Util::AbstractConfiguration::Keys channels;
    config.keys("logging.channels", channels);
    for (const std::string& channel : channels) {
        PrepareChannelFile(config, channel);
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
        throw Poco::DataFormatException("log configuration gives logger " + loggerName + " no channel", configPath);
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
