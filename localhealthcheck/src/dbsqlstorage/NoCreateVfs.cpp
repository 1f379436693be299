/*
 * Wraps SQLite's default file system layer so that named files are opened without the create flag
 * and deletions are refused, with everything else inherited from the default. A connection gets
 * this behaviour only when it is opened with the name returned here.
 */
#include "dbsqlstorage/NoCreateVfs.h"

#include <sqlite3.h>

namespace localhealthcheck::dbsqlstorage {

namespace {

const char* const NO_CREATE_VFS = "vexlor-readonly-nocreate";

int OpenWithoutCreating(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    // The default layer must receive its own struct, because pAppData of the wrapper points to
    // that layer.
    auto* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
    // Nameless files are SQLite's own temporary files, never beside the database.
    if (name != nullptr) {
        flags &= ~SQLITE_OPEN_CREATE;
    }
    return base->xOpen(base, name, file, flags, outFlags);
}

int RefuseDelete(sqlite3_vfs* /*vfs*/, const char* /*name*/, int /*syncDirectory*/) {
    return SQLITE_IOERR_DELETE;
}

}  // namespace

const char* NoCreateVfs::Name() {
    // The static initialiser runs once, even with concurrent callers, and a failure is remembered
    // as well.
    static const bool registered = [] {
        static sqlite3_vfs wrapper;
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (base == nullptr) {
            return false;
        }
        // Copying takes over szOsFile too, so SQLite allocates enough room for the default layer's
        // file object.
        wrapper = *base;
        wrapper.pNext = nullptr;
        wrapper.zName = NO_CREATE_VFS;
        wrapper.pAppData = base;
        wrapper.xOpen = OpenWithoutCreating;
        wrapper.xDelete = RefuseDelete;
        // The 0 keeps the wrapper from becoming the default for other connections.
        return sqlite3_vfs_register(&wrapper, 0) == SQLITE_OK;
    }();
    return registered ? NO_CREATE_VFS : nullptr;
}

std::string FileUri(const std::string& path, const char* query) {
    static const char* const HEX_DIGITS = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path) {
        // Escapes what would end or alter the path part of the URI: "/tmp/a?b" becomes
        // "file:/tmp/a%3Fb". A space stays as it is.
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
            uri += '%';
            uri += HEX_DIGITS[c >> 4];
            uri += HEX_DIGITS[c & 0x0F];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + query;
}

}  // namespace localhealthcheck::dbsqlstorage
