#pragma once

#include <chrono>
#include <string>

namespace localhealthcheck::dbsqlstorage {

// Makes the run's private copy of the agent's configuration database: what the agent has
// committed, never a half-written state, and without changing anything beside the agent's
// database (no journal rolled back, no -wal or -shm created or removed there).
//
// The copy is SQLite's online backup from the live database opened read-only (WAL content
// included; a writer's lock is waited for up to the busy bound), through a connection that
// can create and delete no file at all. A database in WAL mode that no connection has open
// (no -wal file) would make SQLite create -wal and -shm even when read-only; it is copied as
// a file instead, and the copy is used only when neither the file nor its neighbours changed
// while it was copied and the path named the opened file throughout. A -wal that goes away
// while the backup starts (the agent closed its last connection and so completed the
// database file) means starting again.
//
// The copy is made owner-only inside a directory the caller has opened and checked, through
// that directory's descriptor; SQLite is given the copy's path only below that checked
// directory.
class ConfigDbSnapshot {
public:
    enum class Outcome {
        TAKEN,                // the copy holds a consistent committed state
        NOT_ACCESSIBLE,       // the database (or a -wal, -shm or -journal beside it) is missing or no regular file
        NO_CONSISTENT_STATE,  // locked past the bound, an interrupted transaction, replaced while copied,
                              // or unreadable
        COPY_FAILED,          // the database cannot be read, or the copy cannot be written (full, read-only)
    };
    // What is known of the cause when not TAKEN, for the step a user takes next.
    enum class Cause {
        UNKNOWN,
        LOCKED,             // a writer held the database locked for the whole bound
        CHANGING,           // it kept changing, or was replaced, while it was copied, for the whole bound
        INTERRUPTED_WRITE,  // a writer stopped mid-transaction: a hot journal, or a WAL only a writer recovers
        NO_ROOM,            // the copy's file system is full
    };
    struct Result {
        Outcome outcome = Outcome::NO_CONSISTENT_STATE;
        std::string reason;  // for the log when not TAKEN; empty when no file is at the path
        Cause cause = Cause::UNKNOWN;
    };

    static constexpr std::chrono::milliseconds DEFAULT_BUSY_BOUND{5000};

    explicit ConfigDbSnapshot(std::chrono::milliseconds busyBound = DEFAULT_BUSY_BOUND);

    // Writes the snapshot of source to the new file copyName (no file holds that name) of the
    // open directory copyDirFd, whose path, checked from "/", is checkedDirPath. A file that is
    // no SQLite database is copied as it is, holes kept (so it takes no more room than the
    // original does), so that reading the copy reports what is wrong with it; when that copy
    // cannot be written, the outcome is COPY_FAILED. On failure no copy is left. The wait for a
    // writer is bounded by busyBound alone.
    Result Take(const std::string& source, int copyDirFd, const std::string& checkedDirPath,
                const std::string& copyName) const;

private:
    std::chrono::milliseconds busyBound_;
};

}  // namespace localhealthcheck::dbsqlstorage
