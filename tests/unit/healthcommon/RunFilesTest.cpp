/*
 * Checks the file names a run uses in its working directory, once with the directory's lock held
 * and once without it. ToolConfig derives the full paths from the log directory, WorkingDirectory
 * is opened on its base directory, and RunFiles must give names that match both.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "healthcommon/RunFiles.h"
#include "healthcommon/ToolConfig.h"
#include "healthcommon/WorkingDirectory.h"
#include "support/ScratchDir.h"

namespace hc = localhealthcheck::healthcommon;

TEST(RunFiles, NamesTheRunsPathsInTheWorkingDirectoryWithACopyOfItsOwnWithoutTheLock) {
    for (const bool locked : {true, false}) {
        testsupport::ScratchDir dir;
        hc::ToolConfig config;
        // A trailing slash doubles a separator in the paths, not in the names.
        config.SetConfigDataFromLogDir(dir.Path() + "/", "/Applications/VexlorCloudAgent.app");
        // The second round replaces flock with a call that fails with ENOLCK. Open must still
        // report READY then: a file system without locks does not stop the run.
        hc::WorkingDirectory directory(config.GetLocalHealthCheckBaseDir(), [locked](int fd, int operation) {
            errno = ENOLCK;
            return locked ? ::flock(fd, operation) : -1;
        });
        ASSERT_EQ(directory.Open().outcome, hc::WorkingDirectory::Outcome::READY);
        // Without the lock another run may be using Config.db, so the copy gets the process id as
        // a suffix, for example Config.db.4711. The shared name stays the same in both rounds.
        const std::string copy = locked ? "Config.db" : "Config.db." + std::to_string(::getpid());
        const std::string inside = config.GetLocalHealthCheckBaseDir() + "/";

        const hc::RunFiles files = hc::RunFiles::Of(config, directory);
        EXPECT_EQ(files.SharedCopyName(), "Config.db") << locked;
        EXPECT_EQ(files.CopyName(), copy);
        EXPECT_EQ(inside + files.DetailReportName(), config.GetLocalHealthResultFileJSON());
        EXPECT_EQ(inside + files.ConciseReportName(), config.GetLocalHealthResultFileTxt());
        // Searching backwards from position 0 can only match at the start, so this tests the
        // prefix.
        EXPECT_EQ(files.DetailReportName().rfind("VexlorHealthCheckResult_", 0), 0u) << files.DetailReportName();
        EXPECT_EQ(files.ReportNames(), (std::vector<std::string>{files.DetailReportName(), files.ConciseReportName()}));

        const hc::RunFiles copyOnly = hc::RunFiles::CopyOf(config, directory);
        EXPECT_EQ(copyOnly.SharedCopyName(), "Config.db");
        EXPECT_EQ(copyOnly.CopyName(), copy);
        EXPECT_TRUE(copyOnly.ReportNames().empty()) << "a run without reports keeps none";
    }
}
