#include "healthcommon/InitTool.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/String.h>
#include <Poco/Util/PropertyFileConfiguration.h>
#include <rapidjson/document.h>

#include "dbsqlstorage/ConfigDbSnapshot.h"
#include "healthcommon/EscapedText.h"
#include "healthcommon/Platform.h"
#include "healthcommon/PropertyFile.h"
#include "healthcommon/RunAbandoned.h"
#include "healthcommon/SystemLog.h"
#include "util/PathName.h"
#include "util/RegularFile.h"
#include "vagent/AgentPaths.h"
#include "vagent/common/LogLine.h"
#include "vagent/common/Logger.h"

namespace localhealthcheck::healthcommon {

namespace {

const char* const LOGGER_NAME = "vexlor-health-check-tool";
const char* const LOGGER_DIAGNOSTIC = "ToolInitialSetup";
const char* const WORKING_DIR_DIAGNOSTIC = "ToolInitialSetup:workingDir";
const char* const CERTS_MEMBER = "certs";

std::string ToUpper(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is needed because toupper has undefined behaviour for negative
        // char values, which bytes above 127 can be.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Clears found on a missing or non-string member but never sets it to true. The caller sets it
// once and can then chain several lookups, testing the flag at the end.
std::string StringMember(const rapidjson::Value& object, const char* name, bool& found) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString()) {
        found = false;
        return {};
    }
    // Passing the length keeps a string with an embedded NUL whole.
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

// Platform name (upper case) to CA file; the first element naming a platform wins.
// Elements that are not objects with string "os" and "cafile" are skipped.
std::map<std::string, std::string> CaFilesByPlatform(const rapidjson::Value& certs) {
    std::map<std::string, std::string> caFiles;
    for (const rapidjson::Value& element : certs.GetArray()) {
        if (!element.IsObject()) {
            continue;
        }
        bool found = true;
        const std::string os = StringMember(element, "os", found);
        const std::string caFile = StringMember(element, "cafile", found);
        if (found) {
            // Upper-casing comes before the insert, so "osx" and "OSX" are the same key, and
            // emplace leaves an existing entry untouched.
            caFiles.emplace(ToUpper(os), caFile);
        }
    }
    return caFiles;
}

// The room a copy of the agent's database takes: the file and the WAL whose pages it holds.
std::int64_t DatabaseBytes(const std::string& agentDb) {
    std::int64_t bytes = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat info = {};
        if (::stat((agentDb + suffix).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            bytes += static_cast<std::int64_t>(info.st_size);
        }
    }
    return bytes;
}

// Guards the accesses PopulateCAPath makes afterwards: FindMember needs an object, and GetArray
// needs an array. An empty array is refused as well, but an array whose elements are all
// unsuitable passes and later yields an empty CA path.
bool HasUsableCerts(const rapidjson::Document& document) {
    if (document.HasParseError() || !document.IsObject()) {
        return false;
    }
    const auto certs = document.FindMember(CERTS_MEMBER);
    return certs != document.MemberEnd() && certs->value.IsArray() && !certs->value.Empty();
}

}  // namespace

InitTool::InitTool(ToolConfig& config, std::string logConfigPath, WorkingDirectory::LockCall lockCall)
    : config_(config), logConfigPath_(std::move(logConfigPath)), lockCall_(std::move(lockCall)) {}

NextStep::Places InitTool::GetPlaces() const {
    return {config_.GetAgentRegisterConfFile(), logConfigPath_, NextStep::InstalledSampleLogConfig(),
            config_.GetAgentConfigDB(), config_.GetLocalHealthCheckBaseDir()};
}

bool InitTool::InitLogger() {
    if (!Poco::File(logConfigPath_).exists()) {
        const std::string description = "Error: Log config file : " + logConfigPath_ + " doesn't exit";
        std::cerr << EscapeForTerminal(description) << std::endl;  // the run ends here, and there is no log yet
        errors_.emplace_back(LOG_CONFIG_MISSING, FATAL, description, LOGGER_DIAGNOSTIC);
        nextStep_ = NextStep::LogConfigMissing(GetPlaces(), Poco::File(config_.GetAgentRegisterConfFile()).exists());
        return false;
    }
    try {
        vagent::common::Logger::Initialize(logConfigPath_, LOGGER_NAME);
        return true;
    } catch (const Poco::Exception& error) {
        // The logger's own refusals are whole sentences; of POCO's file exceptions the message is
        // only the path, and the display text says what is wrong with it.
        const bool ownRefusal = dynamic_cast<const vagent::common::LogConfigRefusedException*>(&error) != nullptr;
        std::cerr << "Error: The log config is invalid" << std::endl;
        std::cerr << EscapeForTerminal(ownRefusal ? error.message() : error.displayText()) << std::endl;
        errors_.emplace_back(LOGGER_INIT_FAILED, FATAL, "Error: Logger initialization failed", LOGGER_DIAGNOSTIC);
        WriteSystemLog("Error: Logger initialization failed");
        nextStep_ = NextStep::LogConfigRefused(GetPlaces(), error);
        return false;
    }
}

WorkingDirectory::Outcome InitTool::OpenWorkingDirectory() {
    using Outcome = WorkingDirectory::Outcome;
    const std::string& workingDir = config_.GetLocalHealthCheckBaseDir();
    auto directory = std::make_unique<WorkingDirectory>(workingDir, lockCall_);
    const WorkingDirectory::Result opened = directory->Open();
    std::string description;
    switch (opened.outcome) {
        case Outcome::READY:
            if (!directory->LockProblem().empty()) {
                vagent::common::LogWarning("Working directory not locked (", directory->LockProblem(),
                                           "), going on without the lock: ", workingDir);
            }
            workingDirectory_ = std::move(directory);
            return opened.outcome;
        case Outcome::NOT_A_DIRECTORY: description = "Not a directory: " + workingDir; break;
        case Outcome::NOT_TRUSTED:
            description = "Working directory not trusted (" + opened.reason + "): " + workingDir;
            break;
        case Outcome::IN_USE:
            description = "Working directory in use by another health check run: " + workingDir;
            break;
    }
    vagent::common::LogError(description);
    errors_.emplace_back(WORKING_DIRECTORY_FAILED, FATAL, description, WORKING_DIR_DIAGNOSTIC);
    nextStep_ = NextStep::WorkingDirectoryUnusable(GetPlaces(), opened);
    return opened.outcome;
}

const RunFiles& InitTool::NameRunFiles() {
    runFiles_ = RunFiles::Of(config_, *workingDirectory_);
    return *runFiles_;
}

bool InitTool::CreateWorkingDirectory() {
    using dbsqlstorage::ConfigDbSnapshot;
    using vagent::common::LogError;
    const std::string& agentDb = config_.GetAgentConfigDB();

    if (!workingDirectory_ && OpenWorkingDirectory() != WorkingDirectory::Outcome::READY) {
        return false;
    }
    // Everything in the working directory goes through its descriptor: the directory checked
    // is the directory written. A link left at the copy's place is removed as a link.
    const WorkingDirectory& directory = *workingDirectory_;
    if (!runFiles_) {
        NameRunFiles();
    }
    const std::string& copyName = runFiles_->CopyName();
    // The texts name the file this run works on: its own name when it has no lock.
    const std::string copyPath = util::PathName::Join(directory.Path(), copyName);
    struct stat info = {};
    if (!directory.RemoveFile(copyName) ||
        ::fstatat(directory.Descriptor(), copyName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        LogError("Failed to delete older file ", copyPath);
        errors_.emplace_back(WORKING_DIRECTORY_FAILED, FATAL, "Failed to delete older file " + copyPath,
                             WORKING_DIR_DIAGNOSTIC);
        nextStep_ = NextStep::StaleCopyStays(copyPath);
        return false;
    }
    // A snapshot of what the agent has committed, not a copy of its file as it happens to be.
    const ConfigDbSnapshot::Result snapshot =
        ConfigDbSnapshot().Take(agentDb, directory.Descriptor(), directory.CheckedPath(), copyName);
    if (snapshot.outcome == ConfigDbSnapshot::Outcome::NOT_ACCESSIBLE) {
        LogError("Config.db is not accessible ", copyPath);
        if (!snapshot.reason.empty()) {
            LogError(snapshot.reason);
        }
        errors_.emplace_back(CONFIG_DB_NOT_ACCESSIBLE, FATAL, "Config.db is not accessible" + copyPath,
                             WORKING_DIR_DIAGNOSTIC);
        nextStep_ = NextStep::DatabaseNotCopied(GetPlaces(), snapshot, 0);
        return false;
    }
    if (snapshot.outcome == ConfigDbSnapshot::Outcome::COPY_FAILED) {
        // As a failed file copy: the run is abandoned.
        throw RunAbandoned("Failed to copy config.db file " + copyPath + ": " + snapshot.reason,
                           NextStep::DatabaseNotCopied(GetPlaces(), snapshot, DatabaseBytes(agentDb)));
    }
    if (snapshot.outcome != ConfigDbSnapshot::Outcome::TAKEN) {
        LogError("No consistent state of ", agentDb, ": ", snapshot.reason);
    }
    if (snapshot.outcome != ConfigDbSnapshot::Outcome::TAKEN ||
        ::fstatat(directory.Descriptor(), copyName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        LogError("Failed to copy config.db file ", copyPath);
        errors_.emplace_back(CONFIG_DB_COPY_FAILED, FATAL, "Failed to copy config.db file " + copyPath,
                             WORKING_DIR_DIAGNOSTIC);
        nextStep_ = NextStep::DatabaseNotCopied(GetPlaces(), snapshot, DatabaseBytes(agentDb));
        return false;
    }
    return true;
}

// Returns false in two different ways: a missing file is only mentioned on the console, while a
// file that cannot be loaded also leaves a HIGH error record and a system log line.
bool InitTool::AgentConf(const std::string& installPath) {
    const std::string confFile = config_.GetAgentRegisterConfFile();
    if (!Poco::File(confFile).exists()) {
        std::cout << "Agent Conf file does not exists :" << EscapeForTerminal(confFile) << std::endl;
        return false;
    }
    try {
        const Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> conf = LoadPropertyFile(confFile);
        // The empty default keeps an absent key from throwing, so a sparse file still loads and
        // shows blanks for the settings it lacks.
        const std::string user = conf->getString("SudoUser", "");
        const std::string group = conf->getString("UserGroup", "");
        const std::string useSudo = conf->getString("UseSudo", "");
        const std::string sudoCommand = conf->getString("SudoCommand", "");
        std::cout << "Agent Configuration Details: [User, Group, UseSudo, SudoCommand] " << EscapeForTerminal(user)
                  << ", " << EscapeForTerminal(group) << ", " << EscapeForTerminal(useSudo) << ", "
                  << EscapeForTerminal(sudoCommand) << std::endl;
        const std::string logDir = conf->getString("LogFileDir", "");
        if (!logDir.empty()) {
            // This changes paths that OpenWorkingDirectory and CreateWorkingDirectory read. A
            // directory that is already open is not reopened, so calling this later would leave
            // the run with the old one. Without a LogFileDir the paths stay as they were.
            config_.SetConfigDataFromLogDir(logDir, installPath);
        }
        std::cout << "Using log location/working directory :" << EscapeForTerminal(config_.GetAgentLogDir())
                  << std::endl;
        return true;
    } catch (const std::exception&) {
        // Also covers the OpenFileException that LoadPropertyFile throws for a file it will not
        // read, as POCO's exceptions derive from std::exception.
        errors_.emplace_back(CONF_FILE_UNREADABLE, HIGH, "Unable to open .conf file", "Could not retrive conf details");
        WriteSystemLog("Unkown exception from Tool execution when reading confFile");
        return false;
    }
}

// An unreadable file or an unusable "certs" member is recorded and leaves the certificate setting
// untouched. A readable list that does not name this platform is no error, but it does overwrite
// the setting with an empty path.
void InitTool::PopulateCAPath() {
    const std::string configFile = config_.GetAgentConfigFile();
    const util::RegularFileContent content = util::ReadRegularFile(configFile, vagent::MAX_AGENT_CONFIG_BYTES);
    if (!content.Ok()) {
        vagent::common::LogError("Failed to open config file:", configFile);
        errors_.emplace_back(CONF_FILE_UNREADABLE, HIGH, "Unable to open .conf file",
                             "Could not retrive certPath details");
        return;
    }
    rapidjson::Document document;
    // Iterative parsing: a deeply nested document cannot exhaust the stack.
    document.Parse<rapidjson::kParseIterativeFlag>(content.bytes.data(), content.bytes.size());
    if (!HasUsableCerts(document)) {
        vagent::common::LogError("Unable to get CA path: Json parse error: invalid element '", CERTS_MEMBER, "'");
        errors_.emplace_back(CONF_FILE_UNREADABLE, HIGH, "Unable to get CA path: Json parse error: invalid element",
                             "Could not retrive certPAth details");
        return;
    }
    // Indexing by name requires the member to exist, which HasUsableCerts has just established.
    const std::map<std::string, std::string> caFiles = CaFilesByPlatform(document[CERTS_MEMBER]);
    const auto found = caFiles.find(ToUpper(GetPlatform()));
    // For example, an element with os "osx" and cafile " /etc/ca.pem " is stored under "OSX",
    // matches the platform and yields "/etc/ca.pem".
    const std::string caPath = found != caFiles.end() ? Poco::trim(found->second) : std::string();
    config_.SetAgentCertDir(caPath);
    vagent::common::LogTrace("Updated caCertPAth ", config_.GetAgentCertDir());
}

}  // namespace localhealthcheck::healthcommon
