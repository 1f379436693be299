/*
 * Pins down when an access control entry counts as letting someone change a directory, first for a
 * single entry, then for a whole list, and last for the errno left by a failed read of the list.
 * What cannot be read is counted as allowing change, so a doubtful entry leads to refusal.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "util/AclEntryRule.h"

using util::AclEntry;
using util::AclEntryKind;
namespace aclright = util::aclright;

TEST(AclEntryRule, OnlyAnEntryThatLetsSomeoneChangeTheDirectoryCounts) {
    constexpr unsigned NONE = 0;
    struct Case {
        const char* name;
        AclEntry entry;
        bool allowsChange;
    };
    // The second field marks an inherit-only entry. Such an entry is handed down to children and
    // does not act on the directory itself, so even ALL does not count there. A
    // default-constructed AclEntry must come out as allowing change.
    const Case cases[] = {
        {"allow add file", {AclEntryKind::ALLOW, false, aclright::ADD_FILE}, true},
        {"allow add subdirectory", {AclEntryKind::ALLOW, false, aclright::ADD_SUBDIRECTORY}, true},
        {"allow delete child", {AclEntryKind::ALLOW, false, aclright::DELETE_CHILD}, true},
        {"allow delete", {AclEntryKind::ALLOW, false, aclright::DELETE}, true},
        {"allow write security", {AclEntryKind::ALLOW, false, aclright::WRITE_SECURITY}, true},
        {"allow change owner", {AclEntryKind::ALLOW, false, aclright::CHANGE_OWNER}, true},
        {"allow read and search only", {AclEntryKind::ALLOW, false, NONE}, false},
        {"inherit-only allow of everything", {AclEntryKind::ALLOW, true, aclright::ALL}, false},
        {"deny of everything", {AclEntryKind::DENY, false, aclright::ALL}, false},
        {"kind unreadable, may add files", {AclEntryKind::UNKNOWN, false, aclright::ADD_FILE}, true},
        {"nothing readable", AclEntry{}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.allowsChange, util::AclEntryAllowsChange(c.entry)) << c.name;
    }
}

TEST(AclEntryRule, ADirectoryIsRefusedWhenAnyEntryAllowsChange) {
    const AclEntry inheritedRead{AclEntryKind::ALLOW, true, 0};
    const AclEntry denyDelete{AclEntryKind::DENY, false, aclright::DELETE};
    const AclEntry groupMayAdd{AclEntryKind::ALLOW, false, aclright::ADD_FILE | aclright::ADD_SUBDIRECTORY};
    // An empty list grants nothing beyond the mode bits, so it must not count as allowing change.
    EXPECT_FALSE(util::AnyAclEntryAllowsChange({}));
    EXPECT_FALSE(util::AnyAclEntryAllowsChange({inheritedRead, denyDelete}));
    EXPECT_TRUE(util::AnyAclEntryAllowsChange({inheritedRead, denyDelete, groupMayAdd}));
}

TEST(AclEntryRule, OnlyNoListOrNoSupportMeansNoList) {
    struct Case {
        int error;
        bool none;
    };
    // ENOTSUP and EOPNOTSUPP are separate numbers on macOS, so both need a row. The other errors
    // leave open whether a list exists, and 0 is no failure that could prove its absence.
    const Case cases[] = {{ENOENT, true},  {ENOTSUP, true}, {EOPNOTSUPP, true}, {EACCES, false},
                          {ENOMEM, false}, {EBADF, false},  {0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.none, util::AclReadFailureMeansNone(c.error)) << "errno " << c.error;
    }
}
