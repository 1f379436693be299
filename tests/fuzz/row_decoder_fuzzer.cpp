// Feeds arbitrary bytes to the result-set walk and the two row decoders: every input must
// end in rows or in std::out_of_range, never in a read outside the buffer.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "dbsqlstorage/ManifestsRecord.h"
#include "dbsqlstorage/SettingsRecord.h"
#include "vagent/common/SqlRowIterator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> resultSet(data, data + size);
    try {
        vagent::common::SqlRowIterator rows(resultSet);
        for (std::vector<unsigned char> row = rows.Next(); !row.empty(); row = rows.Next()) {
            try {
                const localhealthcheck::dbsqlstorage::SettingsRecord settings(row);
            } catch (const std::out_of_range&) {
            }
            try {
                const localhealthcheck::dbsqlstorage::ManifestsRecord manifest(row);
            } catch (const std::out_of_range&) {
            }
        }
    } catch (const std::out_of_range&) {
    }
    // The bytes read as one row, without framing.
    try {
        const localhealthcheck::dbsqlstorage::ManifestsRecord manifest(resultSet);
    } catch (const std::out_of_range&) {
    }
    return 0;
}
