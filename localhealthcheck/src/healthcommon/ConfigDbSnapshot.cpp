#include "healthcommon/ConfigDbSnapshot.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "util/FileDescriptor.h"
#include "util/SystemCalls.h"
#include "util/WriteAll.h"

namespace localhealthcheck::healthcommon {

namespace {

using Clock = std::chrono::steady_clock;

// The files SQLite may open beside a database.
const char* const NEIGHBOUR_SUFFIXES[] = {"-wal", "-shm", "-journal"};
constexpr std::size_t SQLITE_HEADER_BYTES = 100;
constexpr std::chrono::milliseconds RETRY_PAUSE{20};
constexpr std::size_t COPY_BUFFER_BYTES = 64 * 1024;
const char* const NO_CREATE_VFS = "vexlor-readonly-nocreate";

// Where the copy goes: a name in an open, checked directory, and the path SQLite gets.
struct Target {
    int dirFd;
    std::string name;
    std::string path;
};

// The connection on the agent's database goes through this file system layer: it opens the
// files SQLite names without ever creating one, and deletes none.
int OpenWithoutCreating(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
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

const char* NoCreateVfs() {
    static const bool registered = [] {
        static sqlite3_vfs wrapper;
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (base == nullptr) {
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

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

ConfigDbSnapshot::Result Failure(ConfigDbSnapshot::Outcome outcome, std::string reason) {
    return {outcome, std::move(reason)};
}

bool Exists(const std::string& path) {
    struct stat info = {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Identity and last change of a file: equal before and after a copy means nothing wrote it.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};
    timespec changed = {};
    bool operator==(const FileState& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

FileState StateOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, util::ModificationTime(info), util::ChangeTime(info)};
}

bool PathState(const std::string& path, FileState& state) {
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    state = StateOf(info);
    return true;
}

// Whether the open file is the one whose path state is given.
bool IsOpenedFile(int fd, const FileState& pathState) {
    struct stat info = {};
    return ::fstat(fd, &info) == 0 && info.st_dev == pathState.device && info.st_ino == pathState.inode;
}

// A -wal, -shm or -journal beside the database that SQLite would open and block on.
std::string IrregularNeighbour(const std::string& source) {
    for (const char* suffix : NEIGHBOUR_SUFFIXES) {
        const std::string path = source + suffix;
        struct stat info = {};
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            return path;
        }
    }
    return {};
}

// True for a database whose header says WAL mode (read and write versions 2).
bool HeaderSaysWal(int fd) {
    unsigned char header[SQLITE_HEADER_BYTES] = {};
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return false;
    }
    return std::memcmp(header, "SQLite format 3", 16) == 0 && (header[18] == 2 || header[19] == 2);
}

bool CopyRange(int sourceFd, int targetFd, off_t from, off_t to, std::vector<char>& buffer) {
    off_t offset = from;
    while (offset < to) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<off_t>(to - offset, buffer.size()));
        const ssize_t got = ::pread(sourceFd, buffer.data(), wanted, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        if (::lseek(targetFd, offset, SEEK_SET) < 0 ||
            !util::WriteAll(targetFd, buffer.data(), static_cast<std::size_t>(got))) {
            return false;
        }
        offset += got;
    }
    return true;
}

// Creates the copy, empty and owner-only, whatever the umask.
int CreateCopy(const Target& target) {
    util::FileDescriptor copy(::openat(target.dirFd, target.name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (copy.Get() >= 0 && ::fchmod(copy.Get(), S_IRUSR | S_IWUSR) != 0) {
        copy.Close();
        ::unlinkat(target.dirFd, target.name.c_str(), 0);
        return -1;
    }
    return copy.Release();
}

// Copies the bytes of the opened source, up to the size it had when it was opened. Holes stay
// holes: a sparse file takes no more room as a copy than it does itself.
bool CopyBytes(int sourceFd, off_t size, const Target& target) {
    const util::FileDescriptor copy(CreateCopy(target));
    if (copy.Get() < 0) {
        return false;
    }
    std::vector<char> buffer(COPY_BUFFER_BYTES);
    off_t offset = 0;
    while (offset < size) {
        const off_t data = util::NextDataOffset(sourceFd, offset, size);
        if (data >= size) {
            break;
        }
        const off_t hole = util::NextHoleOffset(sourceFd, data, size);
        if (!CopyRange(sourceFd, copy.Get(), data, hole > data ? hole : size, buffer)) {
            return false;
        }
        offset = hole > data ? hole : size;
    }
    return ::ftruncate(copy.Get(), size) == 0;
}

void RemoveCopy(const Target& target) {
    ::unlinkat(target.dirFd, target.name.c_str(), 0);
    for (const char* suffix : NEIGHBOUR_SUFFIXES) {
        ::unlinkat(target.dirFd, (target.name + suffix).c_str(), 0);
    }
}

std::string FileUri(const std::string& path, const char* query) {
    static const char* const HEX_DIGITS = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path) {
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
        return Failure(OutcomeOf(sqlite3_extended_errcode(connection.db)),
                       std::string("the copy cannot be prepared: ") + sqlite3_errmsg(connection.db));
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
ConfigDbSnapshot::Result CopyQuietFile(const std::string& source, int sourceFd, const Target& copy,
                                       Clock::time_point deadline) {
    for (;;) {
        FileState before;
        FileState after;
        if (!PathState(source, before)) {
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, source + " disappeared");
        }
        // The bytes come from the descriptor: the path must still name that file, or a database
        // put in its place by rename would be judged by one file and copied from another.
        if (!IsOpenedFile(sourceFd, before)) {
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE,
                           source + " was replaced while it was copied");
        }
        const bool copied = CopyBytes(sourceFd, before.size, copy);
        const int copyError = errno;
        // A connection that writes a WAL database creates its -wal first.
        if (copied && PathState(source, after) && after == before && IsOpenedFile(sourceFd, after) &&
            !Exists(source + "-wal")) {
            break;
        }
        RemoveCopy(copy);
        if (!copied) {
            return Failure(ConfigDbSnapshot::Outcome::COPY_FAILED,
                           "cannot copy " + source + " to " + copy.path + ": " + std::strerror(copyError));
        }
        if (Clock::now() >= deadline) {
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE,
                           source + " kept changing while it was copied");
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
    const char* const vfs = NoCreateVfs();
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
        const util::FileDescriptor created(CreateCopy(copy));
        if (created.Get() < 0) {
            return Failure(ConfigDbSnapshot::Outcome::COPY_FAILED,
                           "cannot create " + copy.path + ": " + std::strerror(errno));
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
        if (CopyBytes(sourceFd, sourceSize, copy)) {
            return {ConfigDbSnapshot::Outcome::TAKEN, {}};
        }
        return Failure(ConfigDbSnapshot::Outcome::COPY_FAILED,
                       "cannot copy " + source + " to " + copy.path + ": " + std::strerror(errno));
    }
    return Failure(OutcomeOf(code), message);
}

}  // namespace

ConfigDbSnapshot::ConfigDbSnapshot(std::chrono::milliseconds busyBound) : busyBound_(busyBound) {}

ConfigDbSnapshot::Result ConfigDbSnapshot::Take(const std::string& source, const std::string& copy) const {
    const std::size_t slash = copy.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : copy.substr(0, slash));
    const util::FileDescriptor dirFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() < 0) {
        return Failure(Outcome::COPY_FAILED, directory + ": " + std::strerror(errno));
    }
    return Take(source, dirFd.Get(), directory, slash == std::string::npos ? copy : copy.substr(slash + 1));
}

ConfigDbSnapshot::Result ConfigDbSnapshot::Take(const std::string& source, int copyDirFd,
                                                const std::string& checkedDirPath, const std::string& copyName) const {
    const Clock::time_point deadline = Clock::now() + busyBound_;
    const Target copy{copyDirFd, copyName, (checkedDirPath == "/" ? "" : checkedDirPath) + "/" + copyName};
    // Opened without blocking and checked on the descriptor: a FIFO or device never holds the run.
    const util::FileDescriptor sourceFd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info = {};
    if (sourceFd.Get() < 0 || ::fstat(sourceFd.Get(), &info) != 0) {
        // A database that is there but cannot be opened cannot be copied; one that is gone is missing.
        return Failure(errno == ENOENT || errno == ENOTDIR ? Outcome::NOT_ACCESSIBLE : Outcome::COPY_FAILED,
                       source + ": " + std::strerror(errno));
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
        // SQLite removes a -wal beside an empty database, and creates -wal and -shm for a WAL
        // database nobody has open: those are copied as files.
        if (info.st_size == 0 || (HeaderSaysWal(sourceFd.Get()) && !Exists(source + "-wal"))) {
            result = CopyQuietFile(source, sourceFd.Get(), copy, deadline);
        } else {
            result = Backup(source, sourceFd.Get(), info.st_size, copy, deadline, walVanished);
        }
        if (result.outcome == Outcome::TAKEN) {
            return result;
        }
        RemoveCopy(copy);
        // The agent closed its last connection, which completed the database file: again.
        if (!walVanished || Clock::now() >= deadline || ::fstat(sourceFd.Get(), &info) != 0) {
            return result;
        }
    }
}

}  // namespace localhealthcheck::healthcommon
