#pragma once

#include <cstddef>
#include <string>

namespace localhealthcheck::healthcommon {

// Number of entries of the working directory that Cleanup keeps.
constexpr std::size_t KEPT_WORKING_DIRECTORY_ENTRIES = 21;

// Deletes the working copy of the agent database, then keeps only the newest entries of
// the working directory, announcing each deletion on standard output. Symbolic links are
// removed as links and never followed: a working directory that is itself a link is left
// alone. Failures POCO reports by throwing are not caught. Always returns true.
bool Cleanup(const std::string& workingCopyPath, const std::string& workingDirectory);

}  // namespace localhealthcheck::healthcommon
