/*
 * Turns a read of the Manifests table into decoded records: the storage answers the clause with
 * encoded rows and a list of rows it could not read, an iterator hands out the rows one by one,
 * and each becomes a ManifestsRecord.
 */
#include "dbsqlstorage/ManifestsInterface.h"

#include <memory>

#include "vagent/common/LogLine.h"
#include "vagent/common/SqlRowIterator.h"

namespace localhealthcheck::dbsqlstorage {

std::vector<ManifestsRecord> ManifestsInterface::ReadRecords(const std::string& clause) {
    std::vector<std::string> unreadableRows;
    return ReadRecords(clause, unreadableRows);
}

// Descriptions are appended and the vector is not cleared first, so entries the caller already had
// stay in front.
std::vector<ManifestsRecord> ManifestsInterface::ReadRecords(const std::string& clause,
                                                             std::vector<std::string>& unreadableRows) {
    std::vector<ManifestsRecord> records;
    const std::unique_ptr<vagent::common::SqlReadResult> result = storage_.Read("Manifests", clause);
    for (const std::string& unreadable : result->unreadableRows) {
        vagent::common::LogError("Manifests: unreadable row left out: ", unreadable);
        unreadableRows.push_back(unreadable);
    }
    vagent::common::SqlRowIterator rows(result->resultSet);
    // An empty row ends the loop.
    for (std::vector<unsigned char> row = rows.Next(); !row.empty(); row = rows.Next()) {
        records.emplace_back(row);
    }
    vagent::common::LogInfo("Manifests: Read ", records.size(), " records from DB");
    return records;
}

}  // namespace localhealthcheck::dbsqlstorage
