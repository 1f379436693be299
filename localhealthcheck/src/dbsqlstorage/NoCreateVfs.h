#pragma once

#include <string>

namespace localhealthcheck::dbsqlstorage {

// An SQLite file system layer over the default one that opens the files SQLite names without
// ever creating one, and deletes none: a connection through it leaves the files beside a
// database as they are. The -wal and journal beside a database are opened read-only (the -shm
// is, with the URI parameter readonly_shm=1), and no file's owner or mode is changed: SQLite
// running as root would otherwise give them the database's owner. That last holds for every
// connection of the process once the layer is registered. SQLite's own nameless temporary
// files are created as usual.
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
