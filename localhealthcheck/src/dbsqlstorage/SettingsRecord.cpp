/*
 * Decodes a Settings row by three Serializer calls that share readOffset_, so their order must
 * match the encoded fields.
 */
#include "dbsqlstorage/SettingsRecord.h"

#include "dbsqlstorage/Serializer.h"

namespace localhealthcheck::dbsqlstorage {

SettingsRecord::SettingsRecord(const std::vector<unsigned char>& row) {
    group_ = Serializer::GetInteger(row, readOffset_);
    item_ = Serializer::GetInteger(row, readOffset_);
    value_ = Serializer::GetString(row, readOffset_);
}

}  // namespace localhealthcheck::dbsqlstorage
