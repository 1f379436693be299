#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace testsupport {

// The search for executables as first designed, kept to compare against: POCO's
// recursive directory iterator (children first, no depth limit, no loop check) walks the
// folder, and every subdirectory it meets is searched again by a call of its own unless
// its absolute path was visited. Links are resolved as FileRep::resolveLink does; isBinary
// decides which regular files are listed. Without a bound: never give it link loops.
void ReferenceFindBinariesRecursive(const std::string& folder, std::vector<std::string>& binaries,
                                    std::unordered_set<std::string>& visited,
                                    const std::function<bool(const std::string&)>& isBinary);

}  // namespace testsupport
