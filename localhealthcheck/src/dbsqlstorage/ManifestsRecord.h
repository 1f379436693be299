/*
 * Holds the decoded form of a manifest row as plain strings and 64-bit integers. The constructor
 * fills the fields by walking the row once, and afterwards the getters only read them, so a record
 * does not change through its public methods short of assignment.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace localhealthcheck::dbsqlstorage {

// One row of the Manifests table, its fifteen columns in table order.
class ManifestsRecord {
public:
    // Decodes the row; throws std::out_of_range when it is too short for the fifteen fields.
    explicit ManifestsRecord(const std::vector<unsigned char>& row);

    // The string getters return references into the record, valid only while it lives and is not
    // assigned to.
    const std::string& GetManifestGUID() const { return manifestGUID_; }
    int64_t GetObjectScope() const { return objectScope_; }
    int64_t GetScanIntervalSeconds() const { return scanIntervalSeconds_; }
    const std::string& GetDeltaGUID() const { return deltaGUID_; }
    int64_t GetCurrentState() const { return currentState_; }
    const std::string& GetLastEventScan() const { return lastEventScan_; }
    const std::string& GetLastEventChangelistUpload() const { return lastEventChangelistUpload_; }
    const std::string& GetLastEventDownloadSnapshot() const { return lastEventDownloadSnapshot_; }
    int64_t GetManifestType() const { return manifestType_; }
    const std::string& GetSnapshotUUID() const { return snapshotUUID_; }
    int64_t GetStartFragment() const { return startFragment_; }
    // The eight stored bytes are taken as signed, so a value with its top bit set comes out
    // negative.
    int64_t GetSnapshotHash() const { return snapshotHash_; }
    int64_t GetFragmentSize() const { return fragmentSize_; }
    int64_t GetCompressionFlag() const { return compressionFlag_; }
    int64_t GetScanType() const { return scanType_; }

private:
    // Must be 0 before the constructor body starts reading. Afterwards it holds the number of
    // bytes consumed; bytes left over beyond the last field are not reported.
    uint64_t readOffset_ = 0;
    std::string manifestGUID_;
    int64_t objectScope_ = 0;
    int64_t scanIntervalSeconds_ = 0;
    std::string deltaGUID_;
    int64_t currentState_ = 0;
    std::string lastEventScan_;
    std::string lastEventChangelistUpload_;
    std::string lastEventDownloadSnapshot_;
    int64_t manifestType_ = 0;
    std::string snapshotUUID_;
    int64_t startFragment_ = 0;
    int64_t snapshotHash_ = 0;
    int64_t fragmentSize_ = 0;
    int64_t compressionFlag_ = 0;
    int64_t scanType_ = 0;
};

}  // namespace localhealthcheck::dbsqlstorage
