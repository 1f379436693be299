/*
 * Finds a second whose report names are both free in the working directory. Each turn derives the
 * names from the configuration, looks them up, and if one is taken waits for the next second and
 * restamps the configuration, which is thereby changed for the caller.
 */
#include "healthcommon/ReportNames.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <Poco/Timestamp.h>

#include "healthcommon/RunFiles.h"
#include "healthcommon/TimeUtils.h"
#include "healthcommon/ToolConfig.h"
#include "healthcommon/WorkingDirectory.h"

namespace localhealthcheck::healthcommon {

namespace {

// Allows three waits, and so four looks at the names.
constexpr int MAX_RESTAMPS = 3;
constexpr Poco::Timestamp::TimeDiff MICROSECONDS_PER_SECOND = 1000000;

// Whatever stands at the name (a link included) takes it.
bool Taken(const WorkingDirectory& directory, const std::string& name) {
    struct stat info = {};
    // Errors other than ENOENT count as taken too, since they do not show that the name is free.
    return ::fstatat(directory.Descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

void SleepUntilNextSecond() {
    const std::string second = GetCurrentTimeStamp();
    const Poco::Timestamp now;
    // Sleeps for what is left of the second: at .300000 that is 700000 microseconds. The loop
    // after it adds at most about one second.
    std::this_thread::sleep_for(
        std::chrono::microseconds(MICROSECONDS_PER_SECOND - now.epochMicroseconds() % MICROSECONDS_PER_SECOND));
    // A sleep may end a little early on some clocks.
    for (int i = 0; i < 100 && GetCurrentTimeStamp() == second; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

bool TakeFreeReportNames(ToolConfig& config, const WorkingDirectory& directory) {
    for (int restamps = 0;; ++restamps) {
        // Made anew each turn, because restamping changes the names.
        const RunFiles files = RunFiles::Of(config, directory);
        if (!Taken(directory, files.DetailReportName()) && !Taken(directory, files.ConciseReportName())) {
            return true;
        }
        // Checked before sleeping, so that no wait is spent on names that would not be looked at.
        if (restamps == MAX_RESTAMPS) {
            return false;
        }
        SleepUntilNextSecond();
        config.RestampResultFiles();
    }
}

}  // namespace localhealthcheck::healthcommon
