#include "healthcommon/DirectoryWalker.h"

#include <sys/stat.h>

#include <set>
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
        visit(path);
        DirectoryId id;
        return DirectoryIdentity(path, id) ? std::optional<DirectoryId>(id) : std::nullopt;
    });
}

bool DirectoryWalker::WalkExamined(const std::string& root, const ExaminingVisit& visit) {
    std::vector<Frame> stack;
    std::set<DirectoryId> open;
    stack.push_back({ListEntries(root), 0, {}});
    DirectoryIdentity(root, stack.back().id);
    open.insert(stack.back().id);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            open.erase(top.id);
            stack.pop_back();
            continue;
        }
        const std::string path = std::move(top.entries[top.next++]);
        if (remaining_ == 0) {
            limitReached_ = true;
            return false;
        }
        --remaining_;
        const std::optional<DirectoryId> id = visit(path);
        if (id && open.count(*id) == 0) {
            stack.push_back({ListEntriesUnlessGone(path), 0, *id});
            open.insert(*id);
        }
    }
    return true;
}

}  // namespace localhealthcheck::healthcommon
