#pragma once

#include <string>

namespace localhealthcheck::dbsqlstorage {

// The files SQLite keeps for a database: the database file with its header, and the -wal,
// -shm and -journal files it may open beside it.

// The first -wal, -shm or -journal beside database that is there but no regular file (SQLite
// would open it and block on it); empty when there is none.
std::string IrregularNeighbour(const std::string& database);

// True for an open database file whose header says WAL mode (read and write versions 2).
bool HeaderSaysWal(int fd);

// Removes name of the open directory dirFd and the -wal, -shm and -journal beside it.
void RemoveWithNeighbours(int dirFd, const std::string& name);

}  // namespace localhealthcheck::dbsqlstorage
