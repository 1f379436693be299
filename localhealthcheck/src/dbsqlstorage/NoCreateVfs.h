#pragma once

#include <string>

namespace localhealthcheck::dbsqlstorage {

// An SQLite file system layer over the default one that opens the files SQLite names without
// ever creating one, and deletes none: a connection through it leaves the files beside a
// database as they are. SQLite's own nameless temporary files are created as usual.
class NoCreateVfs {
public:
    // The layer's name for sqlite3_open_v2, registered on first use; nullptr when it cannot be
    // registered.
    static const char* Name();
};

// The URI SQLite opens with SQLITE_OPEN_URI for the file at path, query ("?name=value...")
// appended as it is.
std::string FileUri(const std::string& path, const char* query);

}  // namespace localhealthcheck::dbsqlstorage
