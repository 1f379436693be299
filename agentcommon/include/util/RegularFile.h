#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "util/FileDescriptor.h"

namespace util {

enum class RegularFileStatus {
    OK,
    MISSING,      // nothing at the path (a dangling link included)
    NOT_REGULAR,  // a directory, FIFO, socket or device, or a link to one
    TOO_LARGE,    // more bytes than the bound
    UNREADABLE,   // cannot be opened or read for another reason
};

struct RegularFileContent {
    RegularFileStatus status = RegularFileStatus::UNREADABLE;
    std::string bytes;  // the whole file when status is OK, empty otherwise
    int error = 0;      // errno of a failed open or read

    bool Ok() const { return status == RegularFileStatus::OK; }
    // What the file is, for logs: path + " is " + Describe() reads "... is not a regular file".
    std::string Describe() const;
};

// An input file opened for reading, not yet read. Its status is never TOO_LARGE.
struct OpenedRegularFile {
    RegularFileStatus status = RegularFileStatus::UNREADABLE;
    FileDescriptor file;  // open when status is OK
    off_t size = 0;       // its size when opened
    int error = 0;        // errno of a failed open or status query
};

// Reads a whole input file the way every reader of the agent's files must: the path is
// opened without blocking (a FIFO or device never holds the caller), only a regular file
// (or a link to one) is read, and only when it holds at most maxBytes. The check is made
// on the opened descriptor, so a file swapped in after a check cannot slip through.
RegularFileContent ReadRegularFile(const std::string& path, std::size_t maxBytes);

// Reads at most maxBytes leading bytes of a file opened and checked the same way; a longer
// file is cut, never TOO_LARGE.
RegularFileContent ReadRegularFileHead(const std::string& path, std::size_t maxBytes);

// Opens and checks a file as ReadRegularFile does, and reads nothing: for a reader that takes
// the file in pieces of its own.
OpenedRegularFile OpenRegularFile(const std::string& path);

}  // namespace util
