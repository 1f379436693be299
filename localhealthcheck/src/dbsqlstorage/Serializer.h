#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace localhealthcheck::dbsqlstorage {

// Decodes the fields of one result row from the front. offset is the read position;
// each call checks that the field lies inside the row, then advances past it.
// Throws std::out_of_range when the row is too short.
class Serializer {
public:
    static int64_t GetInteger(const std::vector<unsigned char>& row, uint64_t& offset);
    static std::string GetString(const std::vector<unsigned char>& row, uint64_t& offset);
};

}  // namespace localhealthcheck::dbsqlstorage
