/*
 * Takes identities of one path before and after the file is appended to and then replaced, and
 * compares them with each other and with a descriptor opened at the start.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/ScratchDir.h"
#include "util/FileDescriptor.h"
#include "util/FileIdentity.h"

TEST(FileIdentity, TellsAFileWrittenOrReplacedFromOneLeftAlone) {
    testsupport::ScratchDir dir;
    const std::string path = dir.Write("file", "first");
    // Held open to the end, so the first file lives on after the rename takes its name away.
    const util::FileDescriptor opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    util::FileIdentity before;
    util::FileIdentity again;
    ASSERT_TRUE(util::FileIdentity::OfPath(path, before));
    ASSERT_TRUE(util::FileIdentity::OfPath(path, again));
    EXPECT_TRUE(before == again);
    EXPECT_TRUE(before.SameFileAs(opened.Get()));

    // The temporary stream closes here, so the file has grown from 5 to 14 bytes before its
    // identity is taken.
    std::ofstream(path, std::ios::app) << " and more";
    util::FileIdentity written;
    ASSERT_TRUE(util::FileIdentity::OfPath(path, written));
    EXPECT_FALSE(written == before);
    EXPECT_TRUE(written.SameFileAs(opened.Get())) << "written in place, still the opened file";

    // The new file has the original text, so content cannot be what tells the two apart.
    ASSERT_EQ(std::rename(dir.Write("other", "first").c_str(), path.c_str()), 0);
    util::FileIdentity replaced;
    ASSERT_TRUE(util::FileIdentity::OfPath(path, replaced));
    EXPECT_FALSE(replaced.SameFileAs(opened.Get()));
    EXPECT_FALSE(util::FileIdentity::OfPath(dir.Sub("missing"), replaced));
}
