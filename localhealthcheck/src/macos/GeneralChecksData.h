/*
 * Holds installation facts and resource figures as plain values; each field starts with a default,
 * so a record that was filled only in part can still be reported.
 */
#pragma once

#include <cstdint>
#include <string>

namespace localhealthcheck::corehealth {

// Installation facts and the agent process's resource use.
class GeneralChecksData {
public:
    const std::string& GetVersion() const { return version_; }
    const std::string& GetTimestamp() const { return timestamp_; }
    // ctime text, its terminating line feed included.
    const std::string& GetSystemTime() const { return systemTime_; }
    const std::string& GetLocalTime() const { return localTime_; }
    uint64_t GetDiskSpace() const { return diskSpace_; }
    float GetSchemaVersion() const { return schemaVersion_; }
    float GetToolVersion() const { return toolVersion_; }
    double GetCpuUsage() const { return cpuUsage_; }
    // Whole MB, truncated toward zero.
    int64_t GetVsz() const;
    // Converted like GetVsz: 12.9 reads as 12 and -0.5 as 0, while NaN reads as 0.
    int64_t GetRss() const;

    void SetVersion(const std::string& version) { version_ = version; }
    void SetTimestamp(const std::string& timestamp) { timestamp_ = timestamp; }
    void SetSystemTime(const std::string& systemTime) { systemTime_ = systemTime; }
    void SetLocalTime(const std::string& localTime) { localTime_ = localTime; }
    void SetDiskSpace(uint64_t diskSpace) { diskSpace_ = diskSpace; }
    void SetSchemaVersion(float schemaVersion) { schemaVersion_ = schemaVersion; }
    void SetCpuUsage(double cpuUsage) { cpuUsage_ = cpuUsage; }
    // Keeps the fraction; the value is cut to a whole number only when read.
    void SetVsz(double vsz) { vsz_ = vsz; }
    void SetRss(double rss) { rss_ = rss; }

private:
    std::string version_ = "NA";
    // Has the shape of a timestamp but month and day 0, so it cannot be mistaken for a real time.
    std::string timestamp_ = "0000-00-00T00:00:00Z";
    std::string systemTime_ = "0000-00-00T00:00:00Z";
    std::string localTime_ = "0000-00-00T00:00:00Z";
    uint64_t diskSpace_ = 0;
    float schemaVersion_ = 0.0F;
    // There is no setter, so the value stays 1.0.
    float toolVersion_ = 1.0F;
    double cpuUsage_ = 0.0;
    double vsz_ = 0.0;
    double rss_ = 0.0;
};

}  // namespace localhealthcheck::corehealth
