#include "dbsqlstorage/NoCreateVfs.h"

#include <sqlite3.h>
#include <sys/types.h>

#include <cerrno>

namespace localhealthcheck::dbsqlstorage {

namespace {

const char* const NO_CREATE_VFS = "vexlor-readonly-nocreate";

// The files SQLite opens beside a database: its rollback journal and its write-ahead log.
constexpr int NEIGHBOUR_FILES = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;

int OpenWithoutCreating(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
    // Nameless files are SQLite's own temporary files, never beside the database.
    if (name != nullptr) {
        flags &= ~SQLITE_OPEN_CREATE;
        // SQLite asks to write a -wal or a journal even on a read-only connection; read-only,
        // it reads them as well and writes nothing.
        if ((flags & NEIGHBOUR_FILES) != 0) {
            flags = (flags & ~SQLITE_OPEN_READWRITE) | SQLITE_OPEN_READONLY;
        }
    }
    return base->xOpen(base, name, file, flags, outFlags);
}

// The unix layer, running as root, gives a journal, -wal or -shm it opens the owner of the
// database, and a zero-length one the database's mode: not to the agent's files. Refused for
// every connection of the process; the tool's own copies are its own already.
int RefuseFchown(int /*fd*/, uid_t /*owner*/, gid_t /*group*/) {
    errno = EPERM;
    return -1;
}

int RefuseFchmod(int /*fd*/, mode_t /*mode*/) {
    errno = EPERM;
    return -1;
}

bool KeepOwnersAndModes(sqlite3_vfs* base) {
    if (base->iVersion < 3 || base->xSetSystemCall == nullptr) {
        return false;
    }
    return base->xSetSystemCall(base, "fchown", reinterpret_cast<sqlite3_syscall_ptr>(&RefuseFchown)) == SQLITE_OK &&
           base->xSetSystemCall(base, "fchmod", reinterpret_cast<sqlite3_syscall_ptr>(&RefuseFchmod)) == SQLITE_OK;
}

int RefuseDelete(sqlite3_vfs* /*vfs*/, const char* /*name*/, int /*syncDirectory*/) {
    return SQLITE_IOERR_DELETE;
}

}  // namespace

const char* NoCreateVfs::Name() {
    static const bool registered = [] {
        static sqlite3_vfs wrapper;
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (base == nullptr || !KeepOwnersAndModes(base)) {
            return false;
        }
        wrapper = *base;
        wrapper.pNext = nullptr;
        wrapper.zName = NO_CREATE_VFS;
        wrapper.pAppData = base;
        wrapper.xOpen = OpenWithoutCreating;
        wrapper.xDelete = RefuseDelete;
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
