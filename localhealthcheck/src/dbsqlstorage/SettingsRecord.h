#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace localhealthcheck::dbsqlstorage {

// One row of the Settings table: Group (integer), Item (integer), Value (text).
class SettingsRecord {
public:
    // Decodes the row; throws std::out_of_range when it is too short for the three fields.
    explicit SettingsRecord(const std::vector<unsigned char>& row);

    int64_t GetGroup() const { return group_; }
    int64_t GetItem() const { return item_; }
    std::string GetValue() const { return value_; }

private:
    uint64_t readOffset_ = 0;
    int64_t group_ = 0;
    int64_t item_ = 0;
    std::string value_;
};

}  // namespace localhealthcheck::dbsqlstorage
