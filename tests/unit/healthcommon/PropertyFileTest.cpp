/*
 * Checks that LoadPropertyFile reads a property file directly or through a symbolic link, and that
 * it throws Poco::OpenFileException for a path it must not read. Each test builds its entries in a
 * scratch folder of its own.
 */
#include <gtest/gtest.h>

#include <string>

#include <Poco/Exception.h>
#include <sys/stat.h>
#include <unistd.h>

#include "healthcommon/PropertyFile.h"
#include "support/ScratchDir.h"

namespace hc = localhealthcheck::healthcommon;

TEST(PropertyFile, LoadsRegularFilesAndLinksToThem) {
    testsupport::ScratchDir dir;
    const std::string file = dir.Write("a.conf", "LogFileDir=/x\n");
    ASSERT_EQ(::symlink(file.c_str(), dir.Sub("link.conf").c_str()), 0);
    EXPECT_EQ(hc::LoadPropertyFile(file)->getString("LogFileDir"), "/x");
    EXPECT_EQ(hc::LoadPropertyFile(dir.Sub("link.conf"))->getString("LogFileDir"), "/x");
}

TEST(PropertyFile, RefusesWhatThePropertyReaderWouldHangOnOrSwallow) {
    testsupport::ScratchDir dir;
    ASSERT_EQ(::mkdir(dir.Sub("directory").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.Sub("fifo").c_str(), 0644), 0);
    // 2000 bytes against the cap of 1000 passed in the last case, so the size alone decides there.
    dir.Write("big.conf", std::string(2000, 'a'));
    const struct {
        const char* what;
        std::string path;
        Poco::File::FileSize cap;
    } cases[] = {
        {"missing", dir.Sub("absent.conf"), hc::MAX_PROPERTY_FILE_BYTES},
        {"directory", dir.Sub("directory"), hc::MAX_PROPERTY_FILE_BYTES},
        {"fifo", dir.Sub("fifo"), hc::MAX_PROPERTY_FILE_BYTES},
        {"over the cap", dir.Sub("big.conf"), 1000},
    };
    // Nobody writes to the FIFO, so a loader that simply opened it for reading would hang here
    // instead of throwing.
    for (const auto& c : cases) {
        EXPECT_THROW(hc::LoadPropertyFile(c.path, c.cap), Poco::OpenFileException) << c.what;
    }
}
