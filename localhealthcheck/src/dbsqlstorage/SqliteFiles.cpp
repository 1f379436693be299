/*
 * Checks and removes the files that belong to an SQLite database, using one shared list of
 * suffixes for both jobs.
 */
#include "dbsqlstorage/SqliteFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace localhealthcheck::dbsqlstorage {

namespace {

const char* const NEIGHBOUR_SUFFIXES[] = {"-wal", "-shm", "-journal"};
constexpr std::size_t SQLITE_HEADER_BYTES = 100;

}  // namespace

std::string IrregularNeighbour(const std::string& database) {
    for (const char* suffix : NEIGHBOUR_SUFFIXES) {
        const std::string path = database + suffix;
        struct stat info = {};
        // stat follows links, so a link to a regular file passes. A path that cannot be examined
        // counts as absent.
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            return path;
        }
    }
    return {};
}

bool HeaderSaysWal(int fd) {
    unsigned char header[SQLITE_HEADER_BYTES] = {};
    // pread leaves the descriptor's position alone. A file under 100 bytes is reported as not WAL.
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return false;
    }
    // The 16 bytes compared include the string's terminating zero.
    return std::memcmp(header, "SQLite format 3", 16) == 0 && (header[18] == 2 || header[19] == 2);
}

// Failures are not reported, so files that do not exist are simply passed over.
void RemoveWithNeighbours(int dirFd, const std::string& name) {
    ::unlinkat(dirFd, name.c_str(), 0);
    for (const char* suffix : NEIGHBOUR_SUFFIXES) {
        ::unlinkat(dirFd, (name + suffix).c_str(), 0);
    }
}

}  // namespace localhealthcheck::dbsqlstorage
