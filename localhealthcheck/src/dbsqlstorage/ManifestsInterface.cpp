#include "dbsqlstorage/ManifestsInterface.h"

#include <memory>

#include "vagent/common/LogLine.h"

namespace localhealthcheck::dbsqlstorage {

std::vector<ManifestsRecord> ManifestsInterface::ReadRecords(const std::string& clause) {
    std::vector<std::string> unreadableRows;
    return ReadRecords(clause, unreadableRows);
}

std::vector<ManifestsRecord> ManifestsInterface::ReadRecords(const std::string& clause,
                                                             std::vector<std::string>& unreadableRows) {
    std::vector<ManifestsRecord> records;
    ForEachRecord(
        clause, [&records](const ManifestsRecord& record) { records.push_back(record); },
        [&unreadableRows](const std::string& why) {
            vagent::common::LogError("Manifests: unreadable row left out: ", why);
            unreadableRows.push_back(why);
        });
    vagent::common::LogInfo("Manifests: Read ", records.size(), " records from DB");
    return records;
}

std::size_t ManifestsInterface::ForEachRecord(const std::string& clause,
                                              const std::function<void(const ManifestsRecord&)>& onRecord,
                                              const std::function<void(const std::string& why)>& onUnreadable) {
    std::size_t count = 0;
    storage_.ReadEach(
        "Manifests", clause,
        [&](const std::vector<unsigned char>& row) {
            onRecord(ManifestsRecord(row));
            ++count;
        },
        onUnreadable);
    return count;
}

}  // namespace localhealthcheck::dbsqlstorage
