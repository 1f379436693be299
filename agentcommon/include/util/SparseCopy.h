#pragma once

#include <sys/types.h>

#include <string>

#include "util/FileDescriptor.h"

namespace util {

// Copies the bytes of the open file sourceFd, up to size, into the new owner-only file name of
// dirFd. Holes stay holes where the system can find them: a sparse file takes no more room as a
// copy than it does itself. False with errno set when the copy cannot be created or written; a
// copy begun is left for the caller to remove.
bool CopySparse(int sourceFd, off_t size, int dirFd, const std::string& name);

}  // namespace util
