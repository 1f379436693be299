/*
 * Walks a directory tree depth first with an explicit stack instead of recursion, handing each
 * entry to a callback before anything below it. The identity the callback returns decides whether
 * the walk goes down into that entry. A set of entered identities stops loops through links, and
 * remaining_ is one budget that successive walks use up together.
 */
#include "healthcommon/DirectoryWalker.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>

namespace localhealthcheck::healthcommon {

namespace {

using DirectoryId = DirectoryWalker::DirectoryId;

struct Frame {
    std::vector<std::string> entries;
    std::size_t next = 0;
    DirectoryId id;
};

// Reads the whole listing before any entry is visited, so a callback that adds or deletes files
// does not disturb an open iterator.
std::vector<std::string> ListEntries(const std::string& directory) {
    std::vector<std::string> entries;
    for (Poco::DirectoryIterator it{std::string(directory)}, end; it != end; ++it) {
        entries.push_back(it.path().toString());
    }
    return entries;
}

// A directory below the root that is gone by the time its turn comes has no entries left to
// visit: the walk goes on without it.
std::vector<std::string> ListEntriesUnlessGone(const std::string& directory) {
    try {
        return ListEntries(directory);
    } catch (const Poco::FileNotFoundException&) {
        return {};
    }
}

// The identity of the directory path leads to, following links; false when it is not
// a directory or cannot be examined (too many links, a name too long, gone).
bool DirectoryIdentity(const std::string& path, DirectoryId& id) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    id = {status.st_dev, status.st_ino};
    return true;
}

}  // namespace

bool DirectoryWalker::Walk(const std::string& root, const std::function<void(const std::string&)>& visit) {
    return WalkExamined(root, [&visit](const std::string& path) -> std::optional<DirectoryId> {
        // The visit comes before the examination, so a directory the callback deletes is not
        // entered.
        visit(path);
        DirectoryId id;
        return DirectoryIdentity(path, id) ? std::optional<DirectoryId>(id) : std::nullopt;
    });
}

bool DirectoryWalker::WalkExamined(const std::string& root, const ExaminingVisit& visit) {
    // Holds just the directories on the current path: a link to an ancestor is not entered, but a
    // directory reached by two links is walked twice.
    std::set<DirectoryId> open;
    return WalkFrom(
        root, [&visit](const DirectoryId&, const std::string& path) { return visit(path); }, open, false);
}

bool DirectoryWalker::WalkOnce(const std::string& root, const EntryVisit& visit) {
    return WalkFrom(root, visit, enteredOnce_, true);
}

bool DirectoryWalker::WalkFrom(const std::string& root, const EntryVisit& visit, std::set<DirectoryId>& entered,
                               bool keepEntered) {
    DirectoryId rootId;
    DirectoryIdentity(root, rootId);
    if (keepEntered && entered.count(rootId) != 0) {
        return true;
    }
    std::vector<Frame> stack;
    stack.push_back({ListEntries(root), 0, rootId});
    entered.insert(rootId);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            if (!keepEntered) {
                entered.erase(top.id);
            }
            stack.pop_back();
            continue;
        }
        const std::string path = std::move(top.entries[top.next++]);
        // With 2 remaining and 3 entries, two are visited and the third ends the walk; with
        // exactly 2 entries the walk completes and returns true.
        if (remaining_ == 0) {
            limitReached_ = true;
            return false;
        }
        --remaining_;
        const DirectoryId parent = top.id;
        const std::optional<DirectoryId> id = visit(parent, path);
        if (id && entered.insert(*id).second) {
            // This may move the frames in memory, so top must not be used afterwards.
            stack.push_back({ListEntriesUnlessGone(path), 0, *id});
        }
    }
    return true;
}

}  // namespace localhealthcheck::healthcommon
