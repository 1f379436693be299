#pragma once

#include <string>

#include "healthcommon/RunFiles.h"
#include "healthcommon/WorkingDirectory.h"

namespace localhealthcheck::healthcommon {

// Removes the working copy of the agent's database when the run ends by an exception, which
// leaves no report to explain a copy left behind. A run that ends normally keeps it for its
// own clean-up.
class WorkingCopyRemoval {
public:
    WorkingCopyRemoval(const WorkingDirectory& directory, const RunFiles& files);
    ~WorkingCopyRemoval();
    WorkingCopyRemoval(const WorkingCopyRemoval&) = delete;
    WorkingCopyRemoval& operator=(const WorkingCopyRemoval&) = delete;

private:
    const WorkingDirectory& directory_;
    std::string copyName_;
    int exceptionsAtStart_;
};

}  // namespace localhealthcheck::healthcommon
