/*
 * Carries one scan module's facts and verdict as plain values, with no checks of its own.
 * ModuleChecks copies a manifest row into it, marks the module enabled, then lets its health rule
 * read the state, interval and times back and write the verdict and next scan time. A listed
 * module without a usable row keeps just its name and the defaults below.
 */
#pragma once

#include <cstdint>
#include <string>

#include "healthcommon/HealthTypes.h"

namespace localhealthcheck::modules {

// One scan module's manifest facts and verdict.
class ModuleHealthData {
public:
    // ModuleChecks::LoadDB stores records through the map's operator[], which needs a default
    // constructor.
    ModuleHealthData() = default;
    explicit ModuleHealthData(const std::string& name) : name_(name) {}

    std::string GetName() const { return name_; }
    bool IsEnabled() const { return enabled_; }
    std::string GetManifestID() const { return manifestId_; }
    uint64_t GetState() const { return state_; }
    int64_t GetScanInterval() const { return scanInterval_; }
    std::string GetLastScanTime() const { return lastScanTime_; }
    std::string GetLastUploadTime() const { return lastUploadTime_; }
    std::string GetDeltaGUID() const { return deltaGuid_; }
    std::string GetSnapshotID() const { return snapshotId_; }
    uint64_t GetSnapshotHash() const { return snapshotHash_; }
    std::string GetNextScanTime() const { return nextScanTime_; }
    std::string GetStatusString() const { return statusString_; }
    healthcommon::HealthStatus GetHealthStatus() const { return healthStatus_; }

    void SetName(const std::string& name) { name_ = name; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    void SetManifestID(const std::string& manifestId) { manifestId_ = manifestId; }
    void SetState(uint64_t state) { state_ = state; }
    void SetScanInterval(int64_t scanInterval) { scanInterval_ = scanInterval; }
    void SetLastScanTime(const std::string& lastScanTime) { lastScanTime_ = lastScanTime; }
    void SetLastUploadTime(const std::string& lastUploadTime) { lastUploadTime_ = lastUploadTime; }
    void SetDeltaGUID(const std::string& deltaGuid) { deltaGuid_ = deltaGuid; }
    void SetSnapshotID(const std::string& snapshotId) { snapshotId_ = snapshotId; }
    void SetSnapshotHash(uint64_t snapshotHash) { snapshotHash_ = snapshotHash; }
    void SetNextScanTime(const std::string& nextScanTime) { nextScanTime_ = nextScanTime; }
    void SetStatusString(const std::string& statusString) { statusString_ = statusString; }
    void SetHealthStatus(healthcommon::HealthStatus healthStatus) { healthStatus_ = healthStatus; }

private:
    std::string name_;
    bool enabled_ = false;
    std::string manifestId_;
    // A signed database number converted to unsigned; the health rule converts it back, so a
    // stored -1 is read as -1 again.
    uint64_t state_ = 0;
    int64_t scanInterval_ = 0;
    std::string lastScanTime_;
    std::string lastUploadTime_;
    std::string deltaGuid_;
    std::string snapshotId_;
    uint64_t snapshotHash_ = 0;
    // Stays empty until the rule sets it, for example while a READY_FOR_UPLOAD module is still
    // within its time limit.
    std::string nextScanTime_;
    std::string statusString_;
    // Must start good: the health rule writes nothing but HEALTH_BAD, so a module it does not
    // condemn keeps this value.
    healthcommon::HealthStatus healthStatus_ = healthcommon::HEALTH_GOOD;
};

}  // namespace localhealthcheck::modules
