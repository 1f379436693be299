/*
 * Judges the patch module in three steps: whether the settings enable it, how old the catalogue
 * folder is, and whether the code files below that folder are properly signed. RunChecks drives
 * the steps in this order and stops after the first when the module is disabled. Findings are
 * gathered in the shared health data as errors, signature results and a health status, and the
 * final verdict is read back from that status. The helpers can set the status to bad themselves,
 * so calling one on its own also changes the data.
 */
#include "modules/macos/patch/PatchHealthCheck.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include "dbsqlstorage/SettingsInterface.h"
#include "healthcommon/ExceptionText.h"
#include "platform/CodeSigning.h"
#include "util/StrError.h"
#include "vagent/common/LogLine.h"
#include "vagent/common/SqlStorage.h"

namespace localhealthcheck::modules::macos::patch {

const char* const PATCH_PREREQUISITE_DIR =
    "/Library/Application Support/VexlorCloudAgent/Data/patchmanagement/prerequisite";

namespace {

using healthcommon::HEALTH_BAD;
using healthcommon::MEDIUM;
using vagent::common::LogError;
using vagent::common::LogInfo;
using vagent::common::LogWarning;

// Compared as text, so only exactly "1" enables the module; "01" or "true" counts as disabled.
const char* const PATCH_ENABLED_VALUE = "1";
constexpr double SECONDS_PER_DAY = 86400.0;
// From 15 days the catalogue is reported but the health status stays as it was; from 30 days the
// status turns bad as well.
constexpr double STALE_AFTER_DAYS = 15.0;
constexpr double OUTDATED_AFTER_DAYS = 30.0;

// Whole seconds since the time, as a signed 32-bit number; times further away than
// that range are held at its ends rather than wrapped round.
std::int32_t SecondsSince(const Poco::Timestamp& time) {
    // Poco counts timestamps in microseconds and resolution() is the number of them in a second,
    // so the division gives whole seconds. A time in the future gives a negative number.
    const Poco::Timestamp::TimeDiff seconds = (Poco::Timestamp() - time) / Poco::Timestamp::resolution();
    // Clamping comes before the narrowing cast, while the value is still 64 bits wide. The upper
    // end, 2147483647 seconds, is about 24855 days, far beyond both age limits, so holding it
    // there does not change the verdict.
    return static_cast<std::int32_t>(std::clamp<Poco::Timestamp::TimeDiff>(
        seconds, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Why the catalogue folder cannot be examined, as the system tells it; empty when it can.
std::string CatalogFolderProblem(const std::string& folder) {
    struct stat info = {};
    if (::stat(folder.c_str(), &info) != 0) {
        return util::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return "not a directory";
    }
    // Opening the folder is a test of its own: stat needs no read permission on the folder, so it
    // can succeed where listing the entries is refused.
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return util::strerror(errno);
    }
    ::closedir(directory);
    return {};
}

// Adds the system's reason to a failure that the caller has already logged. It stays silent when
// the folder can be opened, since the cause then lies elsewhere, and it changes no result.
void LogFolderNotExamined(const std::string& folder) {
    const std::string problem = CatalogFolderProblem(folder);
    if (!problem.empty()) {
        LogError("[Patch Health Check]: Patch catalog folder not examined: ", folder, ": ", problem);
    }
}

}  // namespace

PatchHealthCheck::PatchHealthCheck(vagent::common::SqlStorage& storage, PatchHealthData& data)
    : PatchHealthCheck(storage, data, platform::CodeSigning::System(), PATCH_PREREQUISITE_DIR) {}

PatchHealthCheck::PatchHealthCheck(vagent::common::SqlStorage& storage, PatchHealthData& data,
                                   const platform::CodeSigning& codeSigning, const std::string& catalogFolder)
    : storage_(storage),
      data_(data),
      verifier_(std::make_unique<CodeSignatureVerifier>(VEXLOR_TEAM_IDENTIFIER, codeSigning)),
      catalogFolder_(catalogFolder) {}

PatchHealthCheck::~PatchHealthCheck() = default;

// True only when the module is enabled and the health status is not bad at the end.
bool PatchHealthCheck::RunChecks() {
    LogInfo("[Patch Health Check]: Starting patch health evaluation...");
    const bool enabled = CheckPatchModuleEnabled();
    data_.SetEnabled(enabled);
    LogInfo("[Patch Health Check]: Patch module status: ", enabled ? 1 : 0);
    if (!enabled) {
        data_.AddError({healthcommon::PATCH_MODULE_NOT_ENABLED, MEDIUM,
                        "Patch module is not enabled: configuration is missing or disabled.",
                        "Configuration missing or disabled"});
        data_.SetHealthStatus(HEALTH_BAD);
        LogInfo("[Patch Health Check]: Patch module is not enabled: ", 0);
        // Returns before the catalogue is touched: with the module disabled, neither the folder's
        // age nor its signatures are looked at.
        return false;
    }
    // A false answer only records an error here, because IsCatalogFolderModified itself decides
    // whether the age is bad enough to change the status. The signatures are checked in either
    // case, so one run can report both problems.
    if (!IsCatalogFolderModified(catalogFolder_)) {
        data_.AddError({healthcommon::PATCH_CATALOG_OUTDATED, MEDIUM,
                        "Patch catalog is not up to date: the catalog has not been modified.",
                        "Patch catalog signature verification failed"});
        LogInfo("[Patch Health Check]: Patch catalog signature verification failed: ");
    }
    if (!VerifySignatures(catalogFolder_)) {
        data_.AddError({healthcommon::CODE_SIGNATURE_INVALID, MEDIUM,
                        "Patch catalog libraries are not validated: code signature verification failed.",
                        "Patch catalog signature verification failed"});
        data_.SetHealthStatus(HEALTH_BAD);
    }
    LogInfo("[Patch Health Check]: Patch health checks completed successfully.");
    // Reads the status rather than the results of the steps. A catalogue 20 days old with valid
    // signatures adds an error but does not make this false, while one 30 days old does.
    return data_.GetHealthStatus() != HEALTH_BAD;
}

// Fails towards disabled: a missing setting, a differing value and a database error all give
// false, and RunChecks then reports the module as not enabled.
bool PatchHealthCheck::CheckPatchModuleEnabled() {
    try {
        const std::vector<dbsqlstorage::SettingsRecord> rows =
            dbsqlstorage::ReadSetting(storage_, dbsqlstorage::settings::PATCH_ENABLED);
        if (rows.empty()) {
            LogError("[Patch Health Check]: No patch module settings found in DB.");
            return false;
        }
        // Every row has to agree, so a single row with another value disables the module even if
        // the others hold "1".
        for (const dbsqlstorage::SettingsRecord& row : rows) {
            if (row.GetValue() != PATCH_ENABLED_VALUE) {
                LogWarning("[Patch Health Check]: Patch module disabled in DB.");
                return false;
            }
        }
        enabled_ = true;
        return true;
    } catch (const std::exception& e) {
        LogError("[Patch Health Check] Exception occurred while fetching data from the database: ",
                 healthcommon::ExceptionText(e));
        return false;
    }
}

// True only for a folder changed less than 15 days ago. As a side effect it sets the health status
// to bad when the folder is 30 days old or more, or when Poco throws.
bool PatchHealthCheck::IsCatalogFolderModified(const std::string& folder) {
    try {
        const Poco::File catalog(folder);
        if (!catalog.exists()) {
            LogError("[Patch Health Check]: Patch Catalog folder path is not exist: ", folder);
            LogFolderNotExamined(folder);
            // A missing folder leaves the status alone here; in RunChecks the signature step then
            // fails on the same folder and sets it to bad.
            return false;
        }
        // Uses the modification time of the folder itself, which moves when entries directly in it
        // are added, removed or renamed. Dividing by a double keeps fractions: 1728000 seconds are
        // 20.0 days, and 1295999 seconds stay just under 15.
        const double days = SecondsSince(catalog.getLastModified()) / SECONDS_PER_DAY;
        // The larger limit has to be tested first, since an age of 30 days also meets the 15-day
        // limit and would otherwise pass as merely stale.
        if (days >= OUTDATED_AFTER_DAYS) {
            LogWarning("[Patch Health Check] Catalog is OUTDATED (", days, " days old)");
            data_.SetHealthStatus(HEALTH_BAD);
            return false;
        }
        if (days >= STALE_AFTER_DAYS) {
            LogWarning("[Patch Health Check] Catalog is STALE (", days, " days old)");
            return false;
        }
        LogInfo("[Patch Health Check] Catalog is up to date (", days, " days old)");
        return true;
    } catch (const Poco::Exception& e) {
        data_.SetHealthStatus(HEALTH_BAD);
        LogError("[Patch Health Check]: Poco exception in Catalog verification: ", e.displayText());
        return false;
    }
}

// Only forwards, so it has the same effect on the health status.
bool PatchHealthCheck::CheckPatchCatalogUpdated(const std::string& folder) {
    return IsCatalogFolderModified(folder);
}

// True when the walk was complete and no file failed, which includes a folder without any code
// files. A plain false leaves the health status to the caller; only the exception path sets it
// here.
bool PatchHealthCheck::VerifySignatures(const std::string& folder) {
    if (!verifier_) {
        LogError("[Patch Health Check]: CodeSignVerifier not initialized.");
        return false;
    }
    try {
        std::vector<CodeSignatureResult> results;
        // When the walk is cut short, the results gathered so far are dropped and do not reach the
        // health data.
        if (!verifier_->VerifyDirectory(folder, results)) {
            LogError("[Patch Health Check]: Failed to verify library/binary directory: ", folder);
            LogFolderNotExamined(folder);
            return false;
        }
        // The loop does not stop at the first invalid file, so the health data receives a result
        // for every file examined.
        bool allValid = true;
        for (const CodeSignatureResult& result : results) {
            LogError("[Patch Health Check]: Code signature verification : ", result.filePath, " - ",
                     result.errorMessage);
            LogError("[Patch Health Check]: Code signature verification valid : ", result.isValid ? 1 : 0);
            data_.AddCodeSignatureResult(result);
            if (!result.isValid) {
                LogError("[Patch Health Check]: Code signature verification failed for: ", result.filePath, " - ",
                         result.errorMessage);
                allValid = false;
            }
        }
        return allValid;
    } catch (const Poco::Exception& e) {
        data_.SetHealthStatus(HEALTH_BAD);
        LogError("[Patch Health Check]: Poco exception in Code signature verification: ", e.displayText());
        return false;
    }
}

}  // namespace localhealthcheck::modules::macos::patch
