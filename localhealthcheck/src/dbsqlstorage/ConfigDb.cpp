/*
 * Pairs a database file with the formatter that supplies its statements; the formatter is handed
 * over to the storage, and the caller owns the storage returned.
 */
#include "dbsqlstorage/ConfigDb.h"

#include "dbsqlstorage/ConfigDBSqlDataFormatter.h"

namespace localhealthcheck::dbsqlstorage {

const char* const CONFIG_DB_FILE_NAME = "Config.db";

std::unique_ptr<vagent::common::SqlStorage> OpenConfigDb(const std::string& directory, const std::string& fileName) {
    return std::make_unique<vagent::common::SqlStorage>(directory, fileName,
                                                        std::make_unique<ConfigDBSqlDataFormatter>(), nullptr, false);
}

}  // namespace localhealthcheck::dbsqlstorage
