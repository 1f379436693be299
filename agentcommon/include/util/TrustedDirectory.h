#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace util {

// A directory reached from "/" one component at a time, in the manner of OpenSSH's strict
// modes: every directory on the way is opened through its parent's descriptor, never through
// a link, and must be owned by root or the user running the tool and be writable by nobody
// else; a sticky directory writable by others is accepted when the entry used inside it is
// owned by root or that user, since nobody else can then rename or remove that entry. Once
// the chain has passed, nobody but root and that user can change what its path names, so the
// path may be handed to a library that wants one; the tool's own work inside the directory
// goes through Descriptor().
class TrustedDirectory {
public:
    explicit TrustedDirectory(uid_t effectiveUid = ::geteuid());
    ~TrustedDirectory();
    TrustedDirectory(const TrustedDirectory&) = delete;
    TrustedDirectory& operator=(const TrustedDirectory&) = delete;

    // The rule for one directory, as fstat describes it: why it is not to be trusted by a tool
    // running as effectiveUid, empty when it is. nextOwnerTrusted tells whether the entry used
    // inside it is owned by root or effectiveUid.
    static std::string TrustProblem(const struct stat& info, uid_t effectiveUid, bool nextOwnerTrusted);
    static bool OwnerTrusted(const struct stat& info, uid_t effectiveUid);
    // Why a directory that passes the mode rule is still refused where the system has extended
    // access control lists (macOS): an entry can grant write access with no mode bit set.
    static constexpr const char* ACL_PROBLEM = "carries an extended access control list that may allow changes";

    // The absolute form of an existing directory's path, links and "." or ".." resolved; false
    // with errno set when there is none.
    static bool Resolve(const std::string& path, std::string& resolved);

    // Opens absolutePath (as Resolve gives it) and checks every directory on the way against
    // the one after it; the last one is checked by CheckLast, against what is used in it.
    // False when a component cannot be opened (Error() is the errno: a link gives ELOOP or
    // ENOTDIR) or a directory is not trusted (ProblemComponent() and Problem() tell which and
    // why).
    bool Open(const std::string& absolutePath);
    bool CheckLast(bool nextOwnerTrusted);

    // The last directory opened (-1 before Open), and what fstat says about it.
    int Descriptor() const { return fd_; }
    const struct stat& Info() const { return info_; }
    const std::string& Path() const { return path_; }
    uid_t EffectiveUid() const { return effectiveUid_; }

    int Error() const { return error_; }
    const std::string& ProblemComponent() const { return problemComponent_; }
    const std::string& Problem() const { return problem_; }

private:
    bool Check(const std::string& component, int fd, const struct stat& info, bool nextOwnerTrusted);
    bool Fail(const std::string& component);

    uid_t effectiveUid_;
    int fd_ = -1;
    struct stat info_ = {};
    std::string path_;
    int error_ = 0;
    std::string problemComponent_;
    std::string problem_;
};

}  // namespace util
