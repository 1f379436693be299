#pragma once

#include <cstddef>
#include <string>

#include "util/WriteAll.h"

namespace localhealthcheck::healthcommon {

// Names of the files a report is written to before it gets its own name. A file of this
// name that outlives its run (the run was killed) is a leftover, never a report.
constexpr const char* REPORT_TEMP_PREFIX = ".vexlor-healthcheck-tmp-";
// The prefix is followed by this many random lower-case hexadecimal digits.
constexpr std::size_t REPORT_TEMP_SUFFIX_LENGTH = 16;

// Writes a report so that it appears whole under its name or not at all: the content goes
// to a fresh file in the report's directory (created exclusively, never through a link,
// mode 0600), every write and the flush to disk are checked, and only then the file is
// given the report's name, which must not exist yet. Whatever stands at that name (a file,
// a link, a FIFO) is left as it is; nothing but the new file is ever opened for writing.
class ReportFileWriter {
public:
    // The write(2) call, replaceable so that tests can make it fail or write short.
    using WriteCall = util::WriteCall;

    enum class Outcome {
        WRITTEN,      // the content is on disk under the report's name
        NOT_WRITTEN,  // nothing is left behind
    };
    struct Result {
        Outcome outcome = Outcome::NOT_WRITTEN;
        std::string reason;  // when NOT_WRITTEN: the system's error text
        int error = 0;       // when NOT_WRITTEN: the errno that text is of
    };

    ReportFileWriter();
    explicit ReportFileWriter(WriteCall writeCall);

    // Writes content to the report `name` in the open directory dirFd.
    Result Write(int dirFd, const std::string& name, const std::string& content) const;

private:
    WriteCall writeCall_;
};

}  // namespace localhealthcheck::healthcommon
