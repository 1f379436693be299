#pragma once

#include <vector>

// Which entries of a directory's extended access control list (macOS) make the directory
// untrustworthy. Kept apart from reading the list so the rule can be tested on any system.
namespace util {

// The rights of an entry that change a directory: what it holds, or who controls it.
namespace aclright {
constexpr unsigned ADD_FILE = 1U << 0;
constexpr unsigned ADD_SUBDIRECTORY = 1U << 1;
constexpr unsigned DELETE_CHILD = 1U << 2;
constexpr unsigned DELETE = 1U << 3;
constexpr unsigned WRITE_SECURITY = 1U << 4;
constexpr unsigned CHANGE_OWNER = 1U << 5;
constexpr unsigned ALL = ADD_FILE | ADD_SUBDIRECTORY | DELETE_CHILD | DELETE | WRITE_SECURITY | CHANGE_OWNER;
}  // namespace aclright

enum class AclEntryKind { ALLOW, DENY, UNKNOWN };

// What was read of one entry. Whoever reads an entry and cannot read a part of it fills in
// the worst case: kind UNKNOWN, inheritOnly false, rights aclright::ALL.
struct AclEntry {
    AclEntryKind kind = AclEntryKind::UNKNOWN;
    bool inheritOnly = false;  // applies only to what is created inside, not to the directory
    unsigned rights = aclright::ALL;
};

// Whether the entry can let someone change the directory: not a deny entry, not inherit-only,
// and granting at least one of the rights above.
bool AclEntryAllowsChange(const AclEntry& entry);

bool AnyAclEntryAllowsChange(const std::vector<AclEntry>& entries);

// Whether a failure to read a directory's list, with this errno, means it has none (ENOENT)
// or its file system keeps none (ENOTSUP, EOPNOTSUPP). Any other failure tells nothing.
bool AclReadFailureMeansNone(int error);

}  // namespace util
