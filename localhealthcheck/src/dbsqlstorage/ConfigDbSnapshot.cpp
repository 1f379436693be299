#include "dbsqlstorage/ConfigDbSnapshot.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>

#include "dbsqlstorage/NoCreateVfs.h"
#include "dbsqlstorage/SqliteFiles.h"
#include "util/FileDescriptor.h"
#include "util/FileIdentity.h"
#include "util/PathName.h"
#include "util/SparseCopy.h"

namespace localhealthcheck::dbsqlstorage {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds RETRY_PAUSE{20};

// Where the copy goes: a name in an open, checked directory, and the path SQLite gets.
struct Target {
    int dirFd;
    std::string name;
    std::string path;
};

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

ConfigDbSnapshot::Result Failure(ConfigDbSnapshot::Outcome outcome, std::string reason,
                                 ConfigDbSnapshot::Cause cause = ConfigDbSnapshot::Cause::UNKNOWN) {
    return {outcome, std::move(reason), cause};
}

ConfigDbSnapshot::Cause CauseOfErrno(int error) {
    return error == ENOSPC || error == EDQUOT ? ConfigDbSnapshot::Cause::NO_ROOM : ConfigDbSnapshot::Cause::UNKNOWN;
}

// What an extended result code of the engine tells about the database's state.
ConfigDbSnapshot::Cause CauseOfEngineCode(int sqliteCode) {
    using Cause = ConfigDbSnapshot::Cause;
    switch (sqliteCode) {
        case SQLITE_READONLY_ROLLBACK:  // a hot journal, which only a writer may roll back
        case SQLITE_READONLY_RECOVERY:  // a WAL that a writer must recover first
        case SQLITE_READONLY_CANTINIT: return Cause::INTERRUPTED_WRITE;
        default: break;
    }
    switch (sqliteCode & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return Cause::LOCKED;
        case SQLITE_FULL: return Cause::NO_ROOM;
        default: return Cause::UNKNOWN;
    }
}

bool Exists(const std::string& path) {
    struct stat info = {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A database that is there but cannot be opened cannot be copied; where the path leads to no
// file, the outcome says all there is to say.
ConfigDbSnapshot::Result OpenFailure(const std::string& source) {
    const int error = errno;
    struct stat info = {};
    if (::stat(source.c_str(), &info) != 0) {
        return Failure(ConfigDbSnapshot::Outcome::NOT_ACCESSIBLE, {});
    }
    return Failure(ConfigDbSnapshot::Outcome::COPY_FAILED, source + ": " + std::strerror(error));
}

ConfigDbSnapshot::Result CopyAsItIs(const std::string& source, int sourceFd, off_t size, const Target& copy) {
    if (util::CopySparse(sourceFd, size, copy.dirFd, copy.name)) {
        return {ConfigDbSnapshot::Outcome::TAKEN, {}};
    }
    const int error = errno;
    return Failure(ConfigDbSnapshot::Outcome::COPY_FAILED,
                   "cannot copy " + source + " to " + copy.path + ": " + std::strerror(error), CauseOfErrno(error));
}

void RemoveCopy(const Target& target) {
    RemoveWithNeighbours(target.dirFd, target.name);
}

// Errors of reading or writing a file, as a file copy would meet them (an extended result
// code); anything else (a lock, an interrupted transaction, a WAL SQLite may not read, a file
// beside the agent's database this tool does not create or delete) is about the database's state.
ConfigDbSnapshot::Outcome OutcomeOf(int sqliteCode) {
    static const int STATE_ERRORS[] = {SQLITE_IOERR_DELETE,  SQLITE_IOERR_DELETE_NOENT, SQLITE_IOERR_LOCK,
                                       SQLITE_IOERR_RDLOCK,  SQLITE_IOERR_UNLOCK,       SQLITE_IOERR_CHECKRESERVEDLOCK,
                                       SQLITE_IOERR_SHMOPEN, SQLITE_IOERR_SHMSIZE,      SQLITE_IOERR_SHMLOCK,
                                       SQLITE_IOERR_SHMMAP};
    const int primary = sqliteCode & 0xFF;
    const bool stateError =
        std::find(std::begin(STATE_ERRORS), std::end(STATE_ERRORS), sqliteCode) != std::end(STATE_ERRORS);
    return (primary == SQLITE_IOERR && !stateError) || primary == SQLITE_FULL
               ? ConfigDbSnapshot::Outcome::COPY_FAILED
               : ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE;
}

// The copy is read later as an immutable file, which a WAL-mode header does not allow.
ConfigDbSnapshot::Result MakeRollbackJournalMode(const Target& copy) {
    Connection connection;
    if (sqlite3_open_v2(copy.path.c_str(), &connection.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(connection.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const int code = sqlite3_extended_errcode(connection.db);
        return Failure(OutcomeOf(code), std::string("the copy cannot be prepared: ") + sqlite3_errmsg(connection.db),
                       CauseOfEngineCode(code));
    }
    return {ConfigDbSnapshot::Outcome::TAKEN, {}};
}

struct BusyWait {
    Clock::time_point deadline;
};

int WaitWhileBusy(void* context, int /*attempts*/) {
    const auto* wait = static_cast<const BusyWait*>(context);
    if (Clock::now() >= wait->deadline) {
        return 0;
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
    return 1;
}

// Copies a database no connection has open, when it did not change while it was copied.
// walAppeared tells that an agent opened the database meanwhile (a -wal appeared beside the
// unchanged file): the online backup, not another file copy, reads it from then on.
ConfigDbSnapshot::Result CopyQuietFile(const std::string& source, int sourceFd, const Target& copy,
                                       Clock::time_point deadline, bool& walAppeared) {
    for (;;) {
        util::FileIdentity before;
        util::FileIdentity after;
        if (!util::FileIdentity::OfPath(source, before)) {
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, source + " disappeared");
        }
        // The bytes come from the descriptor: the path must still name that file, or a database
        // put in its place by rename would be judged by one file and copied from another.
        if (!before.SameFileAs(sourceFd)) {
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, source + " was replaced while it was copied",
                           ConfigDbSnapshot::Cause::CHANGING);
        }
        const ConfigDbSnapshot::Result copied = CopyAsItIs(source, sourceFd, before.size, copy);
        // A connection that writes a WAL database creates its -wal first.
        const bool unchanged = copied.outcome == ConfigDbSnapshot::Outcome::TAKEN &&
                               util::FileIdentity::OfPath(source, after) && after == before &&
                               after.SameFileAs(sourceFd);
        const bool walPresent = Exists(source + "-wal");
        if (unchanged && !walPresent) {
            break;
        }
        RemoveCopy(copy);
        if (copied.outcome != ConfigDbSnapshot::Outcome::TAKEN) {
            return copied;
        }
        if (walPresent && HeaderSaysWal(sourceFd)) {
            walAppeared = true;
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, source + " was opened while it was copied");
        }
        if (Clock::now() >= deadline) {
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE,
                           source + " kept changing while it was copied", ConfigDbSnapshot::Cause::CHANGING);
        }
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
    return HeaderSaysWal(sourceFd) ? MakeRollbackJournalMode(copy)
                                   : ConfigDbSnapshot::Result{ConfigDbSnapshot::Outcome::TAKEN, {}};
}

// walVanished tells that the -wal beside the source went away while the backup began.
ConfigDbSnapshot::Result Backup(const std::string& source, int sourceFd, off_t sourceSize, const Target& copy,
                                Clock::time_point deadline, bool& walVanished) {
    Connection from;
    // Never the default file system layer, which would create -wal and -shm beside the database.
    const char* const vfs = NoCreateVfs::Name();
    if (vfs == nullptr) {
        return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE,
                       "the file system layer that creates no file cannot be registered");
    }
    // readonly_shm: a reader that may not write the -shm file never creates it either; the
    // other files beside the database are never created through this connection.
    if (sqlite3_open_v2(FileUri(source, "?readonly_shm=1").c_str(), &from.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                        vfs) != SQLITE_OK) {
        return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE,
                       std::string("cannot open: ") + sqlite3_errmsg(from.db));
    }
    BusyWait wait{deadline};
    sqlite3_busy_handler(from.db, WaitWhileBusy, &wait);
    sqlite3_extended_result_codes(from.db, 1);
    int code = SQLITE_OK;
    std::string message;
    {
        Connection to;
        const util::FileDescriptor created = util::CreateOwnerOnlyFile(copy.dirFd, copy.name);
        if (created.Get() < 0) {
            const int error = errno;
            return Failure(ConfigDbSnapshot::Outcome::COPY_FAILED,
                           "cannot create " + copy.path + ": " + std::strerror(error), CauseOfErrno(error));
        }
        if (sqlite3_open_v2(copy.path.c_str(), &to.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            return Failure(ConfigDbSnapshot::Outcome::COPY_FAILED,
                           std::string("cannot create the copy: ") + sqlite3_errmsg(to.db));
        }
        sqlite3_extended_result_codes(to.db, 1);
        sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
        if (backup == nullptr) {
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, sqlite3_errmsg(to.db));
        }
        // All pages in one step: one read transaction, one consistent state.
        const int stepped = sqlite3_backup_step(backup, -1);
        code = sqlite3_backup_finish(backup);
        if (stepped != SQLITE_DONE) {
            code = stepped;
        }
        message = sqlite3_errstr(code);
    }
    if (code == SQLITE_OK || code == SQLITE_DONE) {
        return MakeRollbackJournalMode(copy);
    }
    const int primary = code & 0xFF;
    walVanished = primary == SQLITE_CANTOPEN && !Exists(source + "-wal");
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
        // No database state to be consistent with: the copy shows the reader what is wrong.
        RemoveCopy(copy);
        return CopyAsItIs(source, sourceFd, sourceSize, copy);
    }
    return Failure(OutcomeOf(code), message, CauseOfEngineCode(code));
}

}  // namespace

ConfigDbSnapshot::ConfigDbSnapshot(std::chrono::milliseconds busyBound) : busyBound_(busyBound) {}

ConfigDbSnapshot::Result ConfigDbSnapshot::Take(const std::string& source, int copyDirFd,
                                                const std::string& checkedDirPath, const std::string& copyName) const {
    const Clock::time_point deadline = Clock::now() + busyBound_;
    const Target copy{copyDirFd, copyName, util::PathName::Join(checkedDirPath, copyName)};
    // Opened without blocking and checked on the descriptor: a FIFO or device never holds the run.
    const util::FileDescriptor sourceFd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info = {};
    if (sourceFd.Get() < 0 || ::fstat(sourceFd.Get(), &info) != 0) {
        return OpenFailure(source);
    }
    if (!S_ISREG(info.st_mode)) {
        return Failure(Outcome::NOT_ACCESSIBLE, source + " is not a regular file");
    }
    const std::string neighbour = IrregularNeighbour(source);
    if (!neighbour.empty()) {
        return Failure(Outcome::NOT_ACCESSIBLE, neighbour + " is not a regular file");
    }
    for (;;) {
        Result result;
        bool walVanished = false;
        bool walAppeared = false;
        // SQLite removes a -wal beside an empty database, and creates -wal and -shm for a WAL
        // database nobody has open: those are copied as files.
        if (info.st_size == 0 || (HeaderSaysWal(sourceFd.Get()) && !Exists(source + "-wal"))) {
            result = CopyQuietFile(source, sourceFd.Get(), copy, deadline, walAppeared);
        } else {
            result = Backup(source, sourceFd.Get(), info.st_size, copy, deadline, walVanished);
        }
        if (result.outcome == Outcome::TAKEN) {
            return result;
        }
        RemoveCopy(copy);
        // The agent closed its last connection, which completed the database file, or opened
        // its database, which the backup reads consistently: again, the other way.
        if (!(walVanished || walAppeared) || Clock::now() >= deadline || ::fstat(sourceFd.Get(), &info) != 0) {
            return result;
        }
    }
}

}  // namespace localhealthcheck::dbsqlstorage
