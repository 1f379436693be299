#include "healthcommon/ConfigDbSnapshot.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "util/AppStop.h"
#include "util/FileDescriptor.h"
#include "util/SystemCalls.h"

namespace localhealthcheck::healthcommon {

namespace {

using Clock = std::chrono::steady_clock;

// The files SQLite may open beside a database.
const char* const NEIGHBOUR_SUFFIXES[] = {"-wal", "-shm", "-journal"};
constexpr std::size_t SQLITE_HEADER_BYTES = 100;
constexpr std::chrono::milliseconds RETRY_PAUSE{20};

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

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies the bytes of the opened source, up to the size it had when it was opened.
bool CopyBytes(int sourceFd, off_t size, const std::string& copy) {
    const util::FileDescriptor target(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.Get() < 0) {
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    off_t offset = 0;
    while (offset < size) {
        const ssize_t got = ::pread(sourceFd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        if (!WriteAll(target.Get(), buffer.data(), static_cast<std::size_t>(got))) {
            return false;
        }
        offset += got;
    }
    return true;
}

void RemoveCopy(const std::string& copy) {
    ::unlink(copy.c_str());
    for (const char* suffix : NEIGHBOUR_SUFFIXES) {
        ::unlink((copy + suffix).c_str());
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

// The copy is read later as an immutable file, which a WAL-mode header does not allow.
bool MakeRollbackJournalMode(const std::string& copy, std::string& reason) {
    Connection connection;
    if (sqlite3_open_v2(copy.c_str(), &connection.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(connection.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        reason = std::string("the copy cannot be prepared: ") + sqlite3_errmsg(connection.db);
        return false;
    }
    return true;
}

struct BusyWait {
    Clock::time_point deadline;
};

int WaitWhileBusy(void* context, int /*attempts*/) {
    const auto* wait = static_cast<const BusyWait*>(context);
    if (util::IsAppStopRequested() || Clock::now() >= wait->deadline) {
        return 0;
    }
    std::this_thread::sleep_for(RETRY_PAUSE);
    return 1;
}

// Copies a database no connection has open, when it did not change while it was copied.
ConfigDbSnapshot::Result CopyQuietFile(const std::string& source, int sourceFd, const std::string& copy,
                                       Clock::time_point deadline) {
    for (;;) {
        FileState before;
        FileState after;
        if (!PathState(source, before)) {
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, source + " disappeared");
        }
        const bool copied = CopyBytes(sourceFd, before.size, copy);
        // A connection that writes a WAL database creates its -wal first.
        if (copied && PathState(source, after) && after == before && !Exists(source + "-wal")) {
            break;
        }
        RemoveCopy(copy);
        if (!copied) {
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, "cannot copy " + source + " to " + copy);
        }
        if (util::IsAppStopRequested() || Clock::now() >= deadline) {
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, source + " kept changing while it was copied");
        }
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
    std::string reason;
    if (HeaderSaysWal(sourceFd) && !MakeRollbackJournalMode(copy, reason)) {
        return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, reason);
    }
    return {ConfigDbSnapshot::Outcome::TAKEN, {}};
}

ConfigDbSnapshot::Result Backup(const std::string& source, int sourceFd, off_t sourceSize, const std::string& copy,
                                Clock::time_point deadline) {
    Connection from;
    // readonly_shm: a reader that may not write the -shm file never creates it either.
    if (sqlite3_open_v2(FileUri(source, "?readonly_shm=1").c_str(), &from.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                        nullptr) != SQLITE_OK) {
        return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, std::string("cannot open: ") + sqlite3_errmsg(from.db));
    }
    BusyWait wait{deadline};
    sqlite3_busy_handler(from.db, WaitWhileBusy, &wait);
    int code = SQLITE_OK;
    std::string message;
    {
        Connection to;
        if (sqlite3_open_v2(copy.c_str(), &to.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, std::string("cannot create the copy: ") +
                                                             sqlite3_errmsg(to.db));
        }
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
        std::string reason;
        if (!MakeRollbackJournalMode(copy, reason)) {
            return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, reason);
        }
        return {ConfigDbSnapshot::Outcome::TAKEN, {}};
    }
    const int primary = code & 0xFF;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
        // No database state to be consistent with: the copy shows the reader what is wrong.
        RemoveCopy(copy);
        if (CopyBytes(sourceFd, sourceSize, copy)) {
            return {ConfigDbSnapshot::Outcome::TAKEN, {}};
        }
    }
    return Failure(ConfigDbSnapshot::Outcome::NO_CONSISTENT_STATE, message);
}

}  // namespace

ConfigDbSnapshot::ConfigDbSnapshot(std::chrono::milliseconds busyBound) : busyBound_(busyBound) {}

ConfigDbSnapshot::Result ConfigDbSnapshot::Take(const std::string& source, const std::string& copy) const {
    const Clock::time_point deadline = Clock::now() + busyBound_;
    // Opened without blocking and checked on the descriptor: a FIFO or device never holds the run.
    const util::FileDescriptor sourceFd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info = {};
    if (sourceFd.Get() < 0 || ::fstat(sourceFd.Get(), &info) != 0) {
        return Failure(Outcome::NOT_ACCESSIBLE, source + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return Failure(Outcome::NOT_ACCESSIBLE, source + " is not a regular file");
    }
    const std::string neighbour = IrregularNeighbour(source);
    if (!neighbour.empty()) {
        return Failure(Outcome::NOT_ACCESSIBLE, neighbour + " is not a regular file");
    }
    Result result;
    // SQLite removes a -wal beside an empty database, and creates -wal and -shm for a WAL
    // database nobody has open: those are copied as files.
    if (info.st_size == 0 || (HeaderSaysWal(sourceFd.Get()) && !Exists(source + "-wal"))) {
        result = CopyQuietFile(source, sourceFd.Get(), copy, deadline);
    } else {
        result = Backup(source, sourceFd.Get(), info.st_size, copy, deadline);
    }
    if (result.outcome != Outcome::TAKEN) {
        RemoveCopy(copy);
    }
    return result;
}

}  // namespace localhealthcheck::healthcommon
