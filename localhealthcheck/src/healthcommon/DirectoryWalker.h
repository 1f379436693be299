#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace localhealthcheck::healthcommon {

// Walks a directory tree as POCO's recursive directory iterator does with the
// children-first strategy: depth first, each directory's entries right after the
// directory, in the order the system lists them, into linked directories too, every
// entry under the path by which it was reached. Unlike that iterator it is bounded:
// it does not enter a directory that is already being walked above it (a link loop),
// keeps no directory open while it descends, and stops after a maximum number of
// entries, counted over all walks of one walker. WalkOnce goes further: it enters every
// directory once over all its walks, however many links lead to it.
class DirectoryWalker {
public:
    static constexpr std::size_t DEFAULT_MAX_ENTRIES = 1000000;

    // A directory's device and inode.
    using DirectoryId = std::pair<dev_t, ino_t>;
    // Examines an entry: the directory it leads to (following links), or nothing.
    using ExaminingVisit = std::function<std::optional<DirectoryId>(const std::string&)>;
    // The same, also told the directory whose entry it is.
    using EntryVisit = std::function<std::optional<DirectoryId>(const DirectoryId& parent, const std::string&)>;

    explicit DirectoryWalker(std::size_t maxEntries = DEFAULT_MAX_ENTRIES) : remaining_(maxEntries) {}

    // Calls visit with the path of every entry below root (not root itself). Exceptions
    // from listing a directory (root included: a Poco::Exception when it cannot be
    // opened) and from visit end the walk and propagate; a directory below root that is
    // gone when its turn comes is skipped. Returns false when the entry limit ended the walk.
    bool Walk(const std::string& root, const std::function<void(const std::string&)>& visit);

    // As Walk, for a visitor that examines every entry anyway: its answer tells where the
    // walk descends, so the walker looks at no entry itself.
    bool WalkExamined(const std::string& root, const ExaminingVisit& visit);

    // As WalkExamined, but a directory is entered only the first time the visitor leads to
    // it in any walk of this walker (root included: a root entered before is not walked
    // again). Its entries are then visited under the path by which it was first reached.
    bool WalkOnce(const std::string& root, const EntryVisit& visit);

    bool LimitReached() const { return limitReached_; }

private:
    // Walks root; entered holds the directories that must not be entered again, and the
    // walk leaves every directory it entered in it when keepEntered, else only those open.
    bool WalkFrom(const std::string& root, const EntryVisit& visit, std::set<DirectoryId>& entered, bool keepEntered);

    std::size_t remaining_;
    bool limitReached_ = false;
    std::set<DirectoryId> enteredOnce_;
};

}  // namespace localhealthcheck::healthcommon
