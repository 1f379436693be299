#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "util/FileDescriptor.h"

namespace util {

// The directory that holds an entry, reached from "/" one component at a time, in the manner
// of OpenSSH's strict modes: every directory on the way is opened through its parent's
// descriptor and must be owned by root or the user running the tool and be writable by nobody
// else; a sticky directory writable by others is accepted when the entry used inside it is
// owned by root or that user, since nobody else can then rename or remove that entry. A
// symbolic link on the way is followed only when root or that user owns it (the rule of
// Linux's protected symlinks, which macOS lacks): a link another account planted in a shared
// sticky directory is refused, root's own links such as /var or /tmp pass. Once the chain has
// passed, nobody but root and that user can change what the checked path names, so that path
// may be handed to a library that wants one; the tool's own work inside the directory goes
// through the descriptor.
class TrustedDirectory {
public:
    // What the caller does inside the last directory.
    enum class Entry {
        OWN,     // it uses an entry owned by root or the running user: a sticky directory will do
        SHARED,  // it may create and re-create entries by name: nobody else may write there at all
    };

    enum class Outcome {
        TRUSTED,      // the last directory is open and passed, and so did every one above it
        NOT_TRUSTED,  // a directory or link on the way is not trusted; reason names it and tells why
        UNREACHABLE,  // a component cannot be opened or read (error is the errno)
    };

    struct Result {
        Outcome outcome = Outcome::UNREACHABLE;
        std::string reason;        // the component and what is wrong with it, when not TRUSTED
        int error = 0;             // the errno, when UNREACHABLE
        FileDescriptor directory;  // the last directory, open, when TRUSTED
        std::string path;          // its absolute path without any link in it
        std::string name;          // the last name of the path given: the entry inside the directory
    };

    // Opens and checks the directory holding the last name of path (a relative path counts from
    // the current directory; trailing slashes do not count). The last name itself is not looked
    // at: it may be missing, and a link there is the caller's to refuse.
    static Result OpenParentOf(const std::string& path, Entry entry, uid_t effectiveUid = ::geteuid());

    // The rule for one open directory, fd and what fstat says about it: why it is not to be
    // trusted by a tool running as effectiveUid, empty when it is. nextOwnerTrusted tells
    // whether the entry used inside it is owned by root or effectiveUid.
    static std::string Problem(int fd, const struct stat& info, uid_t effectiveUid, bool nextOwnerTrusted);
    // The part of that rule that the mode and owner decide.
    static std::string TrustProblem(const struct stat& info, uid_t effectiveUid, bool nextOwnerTrusted);
    static bool OwnerTrusted(const struct stat& info, uid_t effectiveUid);
    // Why a directory that passes the mode rule is still refused where the system has extended
    // access control lists (macOS): an entry can grant write access with no mode bit set.
    static constexpr const char* ACL_PROBLEM = "carries an extended access control list that may allow changes";
    // Links followed on the way at most, as the kernel bounds them.
    static constexpr int MAX_LINKS = 40;
};

}  // namespace util
