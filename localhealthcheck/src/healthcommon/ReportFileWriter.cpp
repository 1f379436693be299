/*
 * Writes a report under a random temporary name, flushes it, and then moves it to its final name
 * without replacing anything there. Failures travel through errno, which Write turns into a Result
 * before cleaning up, so calls must not be slipped in between a failure and the reading of errno.
 */
#include "healthcommon/ReportFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "util/FileDescriptor.h"
#include "util/StrError.h"
#include "util/SystemCalls.h"

namespace localhealthcheck::healthcommon {

namespace {

// Bounds the retries when a random name is already in use.
constexpr int TEMP_NAME_ATTEMPTS = 16;

std::string RandomSuffix() {
    static const char HEX[] = "0123456789abcdef";
    std::random_device device;
    std::string suffix;
    while (suffix.size() < REPORT_TEMP_SUFFIX_LENGTH) {
        // One draw supplies four digits, taken from its low 16 bits, so a suffix of 16 digits
        // takes four draws.
        unsigned int bits = device();
        for (int nibble = 0; nibble < 4 && suffix.size() < REPORT_TEMP_SUFFIX_LENGTH; ++nibble, bits >>= 4) {
            suffix += HEX[bits & 0xF];
        }
    }
    return suffix;
}

// Creates the temporary file; its name goes to tempName.
util::FileDescriptor CreateTempFile(int dirFd, std::string& tempName) {
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        tempName = REPORT_TEMP_PREFIX + RandomSuffix();
        util::FileDescriptor file = util::CreateOwnerOnlyFile(dirFd, tempName);
        // Only a name clash is worth another try; with another error a new name would fail as
        // well, so the closed descriptor goes back with errno still set.
        if (file.IsOpen() || errno != EEXIST) {
            return file;
        }
    }
    return util::FileDescriptor();
}

// Gives the file its final name unless that name exists already.
bool LinkUnderFinalName(int dirFd, const std::string& tempName, const std::string& name) {
    // A plain rename would silently replace a file of that name.
    if (util::RenameNoReplace(dirFd, tempName.c_str(), dirFd, name.c_str()) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {  // anything but "not supported here"
        return false;
    }
    // The fallback for file systems without such a rename: linkat also fails when the name exists.
    // The file has both names until the temporary one is removed.
    if (::linkat(dirFd, tempName.c_str(), dirFd, name.c_str(), 0) != 0) {
        return false;
    }
    ::unlinkat(dirFd, tempName.c_str(), 0);
    return true;
}

ReportFileWriter::Result NotWritten(int error) {
    return {ReportFileWriter::Outcome::NOT_WRITTEN, util::strerror(error), error};
}

}  // namespace

ReportFileWriter::ReportFileWriter() : writeCall_(::write) {}

ReportFileWriter::ReportFileWriter(WriteCall writeCall) : writeCall_(std::move(writeCall)) {}

ReportFileWriter::Result ReportFileWriter::Write(int dirFd, const std::string& name, const std::string& content) const {
    std::string tempName;
    util::FileDescriptor file(CreateTempFile(dirFd, tempName));
    if (file.Get() < 0) {
        return NotWritten(errno);
    }
    // The order matters: && stops at the first failure, so the final name is given only after the
    // content is written, flushed and closed without error.
    const bool complete = util::WriteAll(file.Get(), content.data(), content.size(), writeCall_) &&
                          util::FlushToDisk(file.Get()) && file.Close() && LinkUnderFinalName(dirFd, tempName, name);
    if (!complete) {
        // The errno is saved first, because unlinkat may overwrite it.
        const Result failed = NotWritten(errno);
        ::unlinkat(dirFd, tempName.c_str(), 0);
        return failed;
    }
    ::fsync(dirFd);  // makes the new name durable; not every file system supports it
    return {Outcome::WRITTEN, {}};
}

}  // namespace localhealthcheck::healthcommon
