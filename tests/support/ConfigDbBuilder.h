#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace testsupport {

// One row of the Manifests table, defaults giving a VM manifest ready for scan.
struct ManifestRow {
    std::string manifestGUID = "11111111-2222-3333-4444-555555555555";
    int64_t objectScope = 0;
    int64_t scanIntervalSeconds = 3600;
    std::string deltaGUID = "delta-guid";
    int64_t currentState = 0;
    std::string lastEventScan = "2024-05-01T09:15:02.000Z";
    std::string lastEventChangelistUpload = "2024-05-01T09:20:02.000Z";
    std::string lastEventDownloadSnapshot = "2024-05-01T09:25:02.000Z";
    int64_t manifestType = 1;
    std::string snapshotUUID = "snapshot-uuid";
    int64_t startFragment = 0;
    int64_t snapshotHash = 0;
    int64_t fragmentSize = 0;
    int64_t compressionFlag = 0;
    int64_t scanType = 0;
};

// Writes a configuration database the way the agent lays it out: the tables Settings
// ([Group] INTEGER, [Item] INTEGER, [Value] TEXT) and Manifests (fifteen columns).
class ConfigDbBuilder {
public:
    // Creates (or replaces) the database file with both tables, empty.
    explicit ConfigDbBuilder(const std::string& path);
    ~ConfigDbBuilder();
    ConfigDbBuilder(const ConfigDbBuilder&) = delete;
    ConfigDbBuilder& operator=(const ConfigDbBuilder&) = delete;

    ConfigDbBuilder& AddSetting(int64_t group, int64_t item, const std::string& value);
    ConfigDbBuilder& AddManifest(const ManifestRow& row);
    // Runs any statement; throws std::runtime_error with SQLite's message when it fails.
    ConfigDbBuilder& Execute(const std::string& sql);
    // Closes the database so the file is complete on disk. Called by the destructor too.
    void Close();

private:
    sqlite3* database_ = nullptr;
};

}  // namespace testsupport
