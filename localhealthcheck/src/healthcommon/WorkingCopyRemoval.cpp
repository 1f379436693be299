/*
 * Compares the count of uncaught exceptions at destruction with the count at construction, so an
 * exception already in flight when the guard was built does not trigger the removal.
 */
#include "healthcommon/WorkingCopyRemoval.h"

#include <exception>

namespace localhealthcheck::healthcommon {

WorkingCopyRemoval::WorkingCopyRemoval(const WorkingDirectory& directory, const RunFiles& files)
    : directory_(directory), copyName_(files.CopyName()), exceptionsAtStart_(std::uncaught_exceptions()) {}

WorkingCopyRemoval::~WorkingCopyRemoval() {
    if (std::uncaught_exceptions() > exceptionsAtStart_) {
        directory_.RemoveFile(copyName_);
    }
}

}  // namespace localhealthcheck::healthcommon
