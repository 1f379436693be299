/*
 * Decides whether ACL entries let someone change an object, and which read errors amount to having
 * no ACL.
 */
#include "util/AclEntryRule.h"

#include <algorithm>
#include <cerrno>

namespace util {

// Inherit-only entries affect children, not this object.
bool AclEntryAllowsChange(const AclEntry& entry) {
    return entry.kind != AclEntryKind::DENY && !entry.inheritOnly && (entry.rights & aclright::ALL) != 0;
}

bool AnyAclEntryAllowsChange(const std::vector<AclEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(), AclEntryAllowsChange);
}

bool AclReadFailureMeansNone(int error) {
    return error == ENOENT || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace util
