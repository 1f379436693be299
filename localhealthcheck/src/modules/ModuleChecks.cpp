#include "modules/ModuleChecks.h"

#include <Poco/Exception.h>

#include <ctime>
#include <limits>
#include <utility>

#include "dbsqlstorage/ManifestsInterface.h"
#include "healthcommon/TimeUtils.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::modules {

namespace {

// The agent's invalid-event state: it has no ManifestEventState enumerator of its own and
// reads as unknown, yet the health rule condemns its module like SCAN_NOT_APPLICABLE.
constexpr int32_t INVALID_EVENT = 10;

int64_t CurrentSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

// A stored number as the 32-bit value of a vocabulary enumeration; a number outside
// that range becomes -1, which every vocabulary text treats as unknown.
int32_t ToVocabularyNumber(int64_t number) {
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
        return -1;
    }
    return static_cast<int32_t>(number);
}

// Sum that sticks at the 64-bit limits instead of overflowing.
int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

// The UTC text of a time, or empty when it lies beyond what can be written as a date.
std::string NextScanTimeText(int64_t seconds) {
    constexpr int64_t LAST_WRITABLE_SECOND = 253402300799;   // 9999-12-31T23:59:59Z
    constexpr int64_t FIRST_WRITABLE_SECOND = -62135596800;  // 0001-01-01T00:00:00Z
    if (seconds < FIRST_WRITABLE_SECOND || seconds > LAST_WRITABLE_SECOND) {
        return {};
    }
    return healthcommon::GetDateTimeInUtc(seconds);
}

ModuleHealthData ToModuleHealthData(const dbsqlstorage::ManifestsRecord& record) {
    ModuleHealthData data;
    data.SetManifestID(record.GetManifestGUID());
    data.SetScanInterval(record.GetScanIntervalSeconds());
    data.SetDeltaGUID(record.GetDeltaGUID());
    data.SetState(static_cast<uint64_t>(record.GetCurrentState()));
    data.SetStatusString(healthcommon::GetStatusString(
        static_cast<healthcommon::ManifestEventState>(ToVocabularyNumber(record.GetCurrentState()))));
    data.SetLastScanTime(record.GetLastEventScan());
    data.SetLastUploadTime(record.GetLastEventChangelistUpload());
    data.SetName(healthcommon::GetManifestType(
        static_cast<healthcommon::ManifestType>(ToVocabularyNumber(record.GetManifestType()))));
    data.SetSnapshotID(record.GetSnapshotUUID());
    data.SetSnapshotHash(static_cast<uint64_t>(record.GetSnapshotHash()));
    return data;
}

// Thrown inside the health rule when a manifest time cannot be read.
struct UnparsableTime {
    std::string text;
};

int64_t ToSeconds(const std::string& text) {
    try {
        return healthcommon::ConvertUTCDateTimeToSeconds(text);
    } catch (const Poco::Exception&) {
        throw UnparsableTime{text};
    }
}

}  // namespace

ModuleChecks::ModuleChecks(vagent::common::SqlStorage& storage) : ModuleChecks(storage, CurrentSeconds) {}

ModuleChecks::ModuleChecks(vagent::common::SqlStorage& storage, Clock clock)
    : scanModuleNames_{"DISCOVERY", "VM", "PC", "VMPC", "SCA", "UDC", "AUTODISCOVERY", "SWCA_SCAN", "MIDDLEWARE_PC"},
      storage_(storage),
      clock_(std::move(clock)) {
    ProcessInfo();
}

bool ModuleChecks::ProcessInfo() {
    LoadDB();
    for (const std::string& name : scanModuleNames_) {
        const auto found = moduleHealthDataMap_.find(name);
        if (found == moduleHealthDataMap_.end()) {
            moduleHealthDataMap_.emplace(name, ModuleHealthData(name));
            continue;
        }
        found->second.SetEnabled(true);
        updateHealthStatus(found->second);
    }
    return true;
}

bool ModuleChecks::LoadDB() {
    dbsqlstorage::ManifestsInterface manifests(storage_);
    std::size_t unreadableCount = 0;
    // Each record is judged as it is read: the map keeps the last record of each module.
    const std::size_t records = manifests.ForEachRecord(
        "",
        [this](const dbsqlstorage::ManifestsRecord& record) {
            ModuleHealthData data = ToModuleHealthData(record);
            if (data.GetName() != "INVALID") {
                moduleHealthDataMap_[data.GetName()] = std::move(data);
            }
        },
        // A row that cannot be read is one the checks cannot use, like a row of unknown
        // type: its module is judged without it. The first few are named; the rest cost one
        // record and one log line together, however many there are.
        [this, &unreadableCount](const std::string& unreadable) {
            if (++unreadableCount <= MAX_UNREADABLE_ROWS_NAMED) {
                vagent::common::LogError("Manifests: unreadable row left out: ", unreadable);
                errors_.emplace_back(healthcommon::DB_READ_FAILED, healthcommon::MEDIUM,
                                     "Unreadable row in Manifests table: " + unreadable,
                                     "ModuleChecks:Manifests row not read");
            }
        });
    if (unreadableCount > MAX_UNREADABLE_ROWS_NAMED) {
        const std::string more = std::to_string(unreadableCount - MAX_UNREADABLE_ROWS_NAMED);
        vagent::common::LogError("Manifests: ", more, " more unreadable rows left out");
        errors_.emplace_back(healthcommon::DB_READ_FAILED, healthcommon::MEDIUM,
                             "Unreadable rows in Manifests table: " + more + " more rows left out",
                             "ModuleChecks:Manifests row not read");
    }
    vagent::common::LogInfo("Manifests: Read ", records, " records from DB");
    if (records == 0) {
        errors_.emplace_back(healthcommon::DB_READ_FAILED, healthcommon::LOW, "No entry present in MAnifests table ",
                             "No Scan based module enabled/Manifests table not read");
        return false;
    }
    return true;
}

bool ModuleChecks::updateHealthStatus(ModuleHealthData& record) {
    const int64_t now = clock_();
    const int64_t interval = record.GetScanInterval();
    const int64_t limit = SaturatingAdd(interval, healthcommon::TWO_DAYS_BUFFER);
    const auto setNextScanTime = [&record, interval](int64_t scan) {
        record.SetNextScanTime(
            NextScanTimeText(SaturatingAdd(SaturatingAdd(scan, interval), healthcommon::FIFTEEN_MINUTES)));
    };
    try {
        switch (ToVocabularyNumber(static_cast<int64_t>(record.GetState()))) {
            case healthcommon::READY_FOR_SCAN:
            case healthcommon::WAITING_FOR_SNAPSHOT_CONFIRMATION: {
                const int64_t scan = ToSeconds(record.GetLastScanTime());
                setNextScanTime(scan);
                if (now > SaturatingAdd(scan, limit)) {
                    record.SetHealthStatus(healthcommon::HEALTH_BAD);
                }
                break;
            }
            case healthcommon::READY_FOR_UPLOAD:
                if (now > SaturatingAdd(ToSeconds(record.GetLastUploadTime()), limit)) {
                    setNextScanTime(ToSeconds(record.GetLastScanTime()));
                    record.SetHealthStatus(healthcommon::HEALTH_BAD);
                }
                break;
            case INVALID_EVENT:
            case healthcommon::SCAN_NOT_APPLICABLE:
                record.SetHealthStatus(healthcommon::HEALTH_BAD);
                setNextScanTime(ToSeconds(record.GetLastScanTime()));
                break;
            default: break;
        }
    } catch (const UnparsableTime& unparsable) {
        // One unreadable time condemns its module, not the whole run.
        record.SetHealthStatus(healthcommon::HEALTH_BAD);
        errors_.emplace_back(healthcommon::DB_READ_FAILED, healthcommon::MEDIUM,
                             "Unable to parse manifest time for module " + record.GetName() + ": " + unparsable.text,
                             "ModuleChecks:time parse failed");
    }
    return true;
}

}  // namespace localhealthcheck::modules
