#pragma once

#include <string>
#include <vector>

#include "platform/ProcessTable.h"

namespace localhealthcheck::corehealth {

// What pgrep prints: one process id per line, the oldest match first. Kept apart from
// running the command so it can be tested on literal text.
class PgrepListing {
public:
    explicit PgrepListing(const std::string& output);

    // The first line as printed, without its line feed: the oldest match.
    const std::string& FirstLine() const { return firstLine_; }

    // The ids of every line that is one (see ParseProcessId) and above 0, in printed order;
    // other lines are skipped.
    const std::vector<platform::ProcessId>& ProcessIds() const { return processIds_; }

    // A text that is a process id: blanks, then decimal digits up to the end, with a value
    // from 0 to the largest process id. pid is set only on success.
    static bool ParseProcessId(const std::string& text, platform::ProcessId& pid);

private:
    std::string firstLine_;
    std::vector<platform::ProcessId> processIds_;
};

}  // namespace localhealthcheck::corehealth
