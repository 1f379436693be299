/*
 * Compares the uncaught exceptions at destruction with those at construction, so one already
 * unwinding when the object was made does not cause removal.
 */
#include "healthcommon/WorkingCopyRemoval.h"

#include <exception>
#include <utility>

namespace localhealthcheck::healthcommon {

WorkingCopyRemoval::WorkingCopyRemoval(const WorkingDirectory& directory, std::string copyName)
    : directory_(directory), copyName_(std::move(copyName)), exceptionsAtStart_(std::uncaught_exceptions()) {}

WorkingCopyRemoval::~WorkingCopyRemoval() {
    if (std::uncaught_exceptions() > exceptionsAtStart_) {
        directory_.RemoveFile(copyName_);
    }
}

}  // namespace localhealthcheck::healthcommon
