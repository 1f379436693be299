#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace localhealthcheck::healthcommon {

// Walks a directory tree as POCO's recursive directory iterator does with the
// children-first strategy: depth first, each directory's entries right after the
// directory, in the order the system lists them, into linked directories too, every
// entry under the path by which it was reached. Unlike that iterator it is bounded:
// it does not enter a directory that is already being walked above it (a link loop),
// keeps no directory open while it descends, and stops after a maximum number of
// entries, counted over all walks of one walker.
class DirectoryWalker {
public:
    static constexpr std::size_t DEFAULT_MAX_ENTRIES = 1000000;

    // A directory's device and inode.
    using DirectoryId = std::pair<dev_t, ino_t>;
    // Examines an entry: the directory it leads to (following links), or nothing.
    using ExaminingVisit = std::function<std::optional<DirectoryId>(const std::string&)>;

    explicit DirectoryWalker(std::size_t maxEntries = DEFAULT_MAX_ENTRIES) : remaining_(maxEntries) {}

    // Calls visit with the path of every entry below root (not root itself). Exceptions
    // from listing a directory (root included: a Poco::Exception when it cannot be
    // opened) and from visit end the walk and propagate; a directory below root that is
    // gone when its turn comes is skipped. Returns false when the entry limit ended the walk.
    bool Walk(const std::string& root, const std::function<void(const std::string&)>& visit);

    // As Walk, for a visitor that examines every entry anyway: its answer tells where the
    // walk descends, so the walker looks at no entry itself.
    bool WalkExamined(const std::string& root, const ExaminingVisit& visit);

    bool LimitReached() const { return limitReached_; }

private:
    std::size_t remaining_;
    bool limitReached_ = false;
};

}  // namespace localhealthcheck::healthcommon
