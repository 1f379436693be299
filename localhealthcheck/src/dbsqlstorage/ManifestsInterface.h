#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "dbsqlstorage/ManifestsRecord.h"
#include "vagent/common/SqlStorage.h"

namespace localhealthcheck::dbsqlstorage {

// Reads rows of the Manifests table.
class ManifestsInterface {
public:
    explicit ManifestsInterface(vagent::common::SqlStorage& storage) : storage_(storage) {}

    // Rows matching the clause (empty for the whole table), in storage order.
    // Exceptions of the storage and of the decoding pass through.
    std::vector<ManifestsRecord> ReadRecords(const std::string& clause);
    // The same; a row with a value that does not fit its column (a fraction or a word in an
    // integer column) is left out, logged, and described in unreadableRows, in row order.
    std::vector<ManifestsRecord> ReadRecords(const std::string& clause, std::vector<std::string>& unreadableRows);
    // The same rows handed over one by one as they are read, none kept; a row that does not
    // fit goes to onUnreadable instead, and neither is logged. Returns the number of records.
    std::size_t ForEachRecord(const std::string& clause, const std::function<void(const ManifestsRecord&)>& onRecord,
                              const std::function<void(const std::string& why)>& onUnreadable);

private:
    vagent::common::SqlStorage& storage_;
};

}  // namespace localhealthcheck::dbsqlstorage
