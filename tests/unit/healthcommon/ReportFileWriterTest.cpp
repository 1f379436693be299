/*
 * Checks that a report is either written whole and readable by its owner alone, or not at all,
 * with a reason. WriteInto opens the scratch directory and passes its descriptor and a relative
 * name to the writer; the tests then compare the outcome with what the directory really holds. A
 * writer built with a function of the test's own uses it in place of write(2), which is how short
 * and failing writes are brought about.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/File.h>

#include "healthcommon/ReportFileWriter.h"
#include "support/FileContent.h"
#include "support/ScratchDir.h"

namespace hc = localhealthcheck::healthcommon;

using testsupport::ReadAll;

namespace {

// The order of the names is not fixed, so callers compare at most one name or only the count.
// Hidden entries are listed too, so a leftover temporary file would show.
std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names;
    Poco::File(directory).list(names);
    return names;
}

// Uses lstat, so a link is judged itself and not its target. The mask keeps the set-id and sticky
// bits as well: 0600 is only returned when none of them is set.
mode_t PermissionsOf(const std::string& path) {
    struct stat info = {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Writes through the directory's descriptor, as a run does; `name` is relative to dir.
hc::ReportFileWriter::Result WriteInto(const hc::ReportFileWriter& writer, const testsupport::ScratchDir& dir,
                                       const std::string& name, const std::string& content) {
    const int dirFd = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // An ASSERT is not possible here, as it returns without a value; on failure the writer is
    // still called, with -1.
    EXPECT_GE(dirFd, 0) << dir.Path();
    const hc::ReportFileWriter::Result written = writer.Write(dirFd, name, content);
    ::close(dirFd);
    return written;
}

// A report of a few hundred kilobytes, large enough to need several writes.
std::string LargeReport() {
    // The running number makes each line different, so a block lost, repeated or swapped between
    // two writes shows up when the text is compared.
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) {
        text += "{\"line\":" + std::to_string(i) + "}\n";
    }
    return text;
}

}  // namespace

TEST(ReportFileWriter, WritesTheWholeReportOwnerOnlyWhateverTheUmask) {
    testsupport::ScratchDir dir;
    const std::string path = dir.Sub("VexlorHealthCheckResult_x.json");
    const std::string report = LargeReport();
    // This umask takes away the owner's write bit too: a file merely created with 0600 would end
    // up as 0400, so the writer has to set the mode explicitly. The umask belongs to the whole
    // process and is put back before the first ASSERT, which could otherwise leave it to later
    // tests.
    const mode_t previous = ::umask(0277);
    const hc::ReportFileWriter::Result written =
        WriteInto(hc::ReportFileWriter(), dir, "VexlorHealthCheckResult_x.json", report);
    ::umask(previous);
    ASSERT_EQ(written.outcome, hc::ReportFileWriter::Outcome::WRITTEN) << written.reason;
    EXPECT_EQ(ReadAll(path), report);
    EXPECT_EQ(PermissionsOf(path), 0600u);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"VexlorHealthCheckResult_x.json"})
        << "no temporary file left";
}

TEST(ReportFileWriter, ShortWritesAreContinued) {
    testsupport::ScratchDir dir;
    // Takes at most 7 bytes a call, so the 33 bytes need five calls (7, 7, 7, 7, 5). A writer that
    // ignored the returned count would leave a truncated file.
    const hc::ReportFileWriter writer(
        [](int fd, const void* data, size_t size) { return ::write(fd, data, size < 7 ? size : 7); });
    const hc::ReportFileWriter::Result written = WriteInto(writer, dir, "r.txt", "a report longer than seven bytes\n");
    ASSERT_EQ(written.outcome, hc::ReportFileWriter::Outcome::WRITTEN) << written.reason;
    EXPECT_EQ(ReadAll(dir.Sub("r.txt")), "a report longer than seven bytes\n");
}

TEST(ReportFileWriter, FailedWriteLeavesNothingAndSaysWhy) {
    // The last case returns 0 without an error number. The writer must give up instead of trying
    // forever, and reports it like a full device.
    const struct {
        const char* what;
        ssize_t result;  // of the failing call, after 4096 bytes went through
        int error;
        const char* expected;
    } cases[] = {
        {"device full", -1, ENOSPC, "No space left on device"},
        {"input/output error", -1, EIO, "Input/output error"},
        {"no progress", 0, 0, "No space left on device"},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDir dir;
        // Shared with the lambda by reference and declared anew for each case, so every case first
        // lets 4096 bytes through.
        size_t accepted = 0;
        const hc::ReportFileWriter writer([&](int fd, const void* data, size_t size) -> ssize_t {
            if (accepted >= 4096) {
                errno = c.error;
                return c.result;
            }
            // Cuts the call down to what is left of the 4096 bytes, so the failure strikes when
            // part of the report is already on disk and there is something to clean up.
            const ssize_t done = ::write(fd, data, size < 4096 - accepted ? size : 4096 - accepted);
            accepted += static_cast<size_t>(done);
            return done;
        });
        const hc::ReportFileWriter::Result written = WriteInto(writer, dir, "r.json", LargeReport());
        EXPECT_EQ(written.outcome, hc::ReportFileWriter::Outcome::NOT_WRITTEN) << c.what;
        EXPECT_EQ(written.reason, c.expected) << c.what;
        EXPECT_TRUE(Names(dir.Path()).empty()) << c.what << ": the partial file is removed";
    }
}

TEST(ReportFileWriter, NothingPlantedAtTheNameIsOpenedOrReplaced) {
    const struct {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing. An ASSERT in one
        // of them leaves only that lambda, not the test.
        void (*plant)(const testsupport::ScratchDir&, const std::string& path);
    } cases[] = {
        {"another run's report",
         [](const testsupport::ScratchDir& d, const std::string&) { d.Write("r.json", "theirs"); }},
        {"a link to a file",
         [](const testsupport::ScratchDir& d, const std::string& path) {
             ASSERT_EQ(::symlink(d.Sub("outside/target").c_str(), path.c_str()), 0);
         }},
        {"a hard link",
         [](const testsupport::ScratchDir& d, const std::string& path) {
             ASSERT_EQ(::link(d.Sub("outside/target").c_str(), path.c_str()), 0);
         }},
        {"a dangling link",
         [](const testsupport::ScratchDir& d, const std::string& path) {
             ASSERT_EQ(::symlink(d.Sub("outside/new").c_str(), path.c_str()), 0);
         }},
        {"a FIFO", [](const testsupport::ScratchDir&, const std::string& path) { ::mkfifo(path.c_str(), 0644); }},
        {"a directory", [](const testsupport::ScratchDir&, const std::string& path) { ::mkdir(path.c_str(), 0755); }},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDir dir;
        // The target lies outside the report's name with known content and mode, so that a write
        // or a chmod that followed a planted link would be seen.
        Poco::File(dir.Sub("outside")).createDirectory();
        const std::string target = dir.Write("outside/target", "precious");
        ::chmod(target.c_str(), 0644);
        const std::string path = dir.Sub("r.json");
        c.plant(dir, path);
        const hc::ReportFileWriter::Result written = WriteInto(hc::ReportFileWriter(), dir, "r.json", "{\"report\":1}");
        EXPECT_EQ(written.outcome, hc::ReportFileWriter::Outcome::NOT_WRITTEN) << c.what;
        // The same reason is expected for whatever holds the name, even a dangling link: creation
        // must be exclusive and must not follow links.
        EXPECT_EQ(written.reason, "File exists") << c.what;
        EXPECT_EQ(ReadAll(target), "precious") << c.what;
        EXPECT_EQ(PermissionsOf(target), 0644u) << c.what;
        // Opening the dangling link with plain creation would make this file.
        EXPECT_FALSE(Poco::File(dir.Sub("outside/new")).exists()) << c.what;
        EXPECT_EQ(Names(dir.Path()).size(), 2u) << c.what << ": the planted entry and outside/, no temporary file";
    }
    // The loop checks the target and the number of entries, but not what a planted regular file
    // holds; this does.
    testsupport::ScratchDir dir;
    dir.Write("r.json", "theirs");
    WriteInto(hc::ReportFileWriter(), dir, "r.json", "ours");
    EXPECT_EQ(ReadAll(dir.Sub("r.json")), "theirs");
}

TEST(ReportFileWriter, MissingDirectoryIsAnError) {
    testsupport::ScratchDir dir;
    // The scratch directory itself opens well; it is the parent within the name that does not
    // exist, so the error comes from the writer and not from WriteInto.
    const hc::ReportFileWriter::Result written = WriteInto(hc::ReportFileWriter(), dir, "none/r.txt", "x");
    EXPECT_EQ(written.outcome, hc::ReportFileWriter::Outcome::NOT_WRITTEN);
    EXPECT_EQ(written.reason, "No such file or directory");
}
