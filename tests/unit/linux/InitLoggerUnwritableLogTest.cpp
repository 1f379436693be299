#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "healthcommon/InitTool.h"
#include "healthcommon/ToolConfig.h"
#include "support/FileContent.h"
#include "support/ScratchDir.h"

namespace hc = localhealthcheck::healthcommon;

namespace {

// In a child with a mount namespace of its own, where `directory` is read-only: runs
// InitLogger with standard error going to errorFile. False when that cannot be arranged.
bool InitLoggerOnReadOnlyMedia(const std::string& directory, const std::string& config, const std::string& errorFile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            std::_Exit(77);
        }
        ::dup2(err, 2);
        hc::ToolConfig toolConfig;
        hc::InitTool tool(toolConfig, config);
        std::_Exit(tool.InitLogger() ? 1 : 0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) != 77;
}

}  // namespace

// A log file on read-only media: the line after "Error: The log config is invalid" says what
// is wrong with it, not only where it is.
TEST(InitLoggerUnwritableLogTest, TheReasonLineSaysWhatIsWrong) {
    testsupport::ScratchDir dir;
    testsupport::ScratchDir media;
    const std::string logFile = media.Write("tool.log", "");
    const std::string config = dir.Write("log.conf",
                                         "logging.loggers.tool.name = vexlor-health-check-tool\n"
                                         "logging.loggers.tool.channel = file\n"
                                         "logging.channels.file.class = FileChannel\n"
                                         "logging.channels.file.path = " +
                                             logFile + "\n");
    const std::string errorFile = dir.Sub("stderr");
    if (!InitLoggerOnReadOnlyMedia(media.Path(), config, errorFile)) {
        GTEST_SKIP() << "no mount namespace of its own here (not root?)";
    }
    const std::string err = testsupport::ReadAll(errorFile);
    const std::string first = "Error: The log config is invalid\n";
    ASSERT_EQ(err.rfind(first, 0), 0u) << err;
    const std::string reason = err.substr(first.size());
    EXPECT_NE(reason, logFile + "\n");
    EXPECT_NE(reason.find(logFile), std::string::npos) << reason;
    EXPECT_NE(reason.find("read-only"), std::string::npos) << reason;
}
