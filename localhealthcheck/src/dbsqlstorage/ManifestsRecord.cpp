/*
 * Builds a record from one encoded row by fifteen Serializer calls that share one read position.
 */
#include "dbsqlstorage/ManifestsRecord.h"

#include "dbsqlstorage/Serializer.h"

namespace localhealthcheck::dbsqlstorage {

// The row carries no field names, so the order and type of these calls are the format. With a
// 36-byte first string, its 8-byte length and text end at offset 44; the next two integers start
// at 44 and 52, and deltaGUID_ at 60.
ManifestsRecord::ManifestsRecord(const std::vector<unsigned char>& row) {
    manifestGUID_ = Serializer::GetString(row, readOffset_);
    objectScope_ = Serializer::GetInteger(row, readOffset_);
    scanIntervalSeconds_ = Serializer::GetInteger(row, readOffset_);
    deltaGUID_ = Serializer::GetString(row, readOffset_);
    currentState_ = Serializer::GetInteger(row, readOffset_);
    lastEventScan_ = Serializer::GetString(row, readOffset_);
    lastEventChangelistUpload_ = Serializer::GetString(row, readOffset_);
    lastEventDownloadSnapshot_ = Serializer::GetString(row, readOffset_);
    manifestType_ = Serializer::GetInteger(row, readOffset_);
    snapshotUUID_ = Serializer::GetString(row, readOffset_);
    startFragment_ = Serializer::GetInteger(row, readOffset_);
    snapshotHash_ = Serializer::GetInteger(row, readOffset_);
    fragmentSize_ = Serializer::GetInteger(row, readOffset_);
    compressionFlag_ = Serializer::GetInteger(row, readOffset_);
    scanType_ = Serializer::GetInteger(row, readOffset_);
}

}  // namespace localhealthcheck::dbsqlstorage
