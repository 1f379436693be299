#pragma once

#include <memory>
#include <string>

#include "vagent/common/SqlStorage.h"

namespace localhealthcheck::dbsqlstorage {

// The file name of the run's working copy of the agent's database.
extern const char* const CONFIG_DB_FILE_NAME;

// Opens directory/fileName read-only with the statements of the agent's tables; throws as
// SqlStorage does.
std::unique_ptr<vagent::common::SqlStorage> OpenConfigDb(const std::string& directory,
                                                         const std::string& fileName = CONFIG_DB_FILE_NAME);

}  // namespace localhealthcheck::dbsqlstorage
