#pragma once

#include <string>

#include "util/WriteAll.h"

namespace localhealthcheck::healthcommon {

// Names of the files a report is written to before it gets its own name. A file of this
// name that outlives its run (the run was killed) is a leftover, never a report.
constexpr const char* REPORT_TEMP_PREFIX = ".vexlor-healthcheck-tmp-";

// Writes a report so that it appears whole under its name or not at all: the content goes
// to a fresh file in the report's directory (created exclusively, never through a link,
// mode 0600), every write and the flush to disk are checked, and only then the file is
// given the report's name, which must not exist yet. Whatever stands at that name (a file,
// a link, a FIFO) is left as it is; nothing but the new file is ever opened for writing.
class ReportFileWriter {
public:
    // The write(2) call, replaceable so that tests can make it fail or write short.
    using WriteCall = util::WriteCall;

    ReportFileWriter();
    explicit ReportFileWriter(WriteCall writeCall);

    // True when content is on disk under path. Otherwise false, nothing is left behind,
    // and error tells why (the system's error text).
    bool Write(const std::string& path, const std::string& content, std::string& error) const;
    // The same for the report `name` in the open directory dirFd.
    bool Write(int dirFd, const std::string& name, const std::string& content, std::string& error) const;

private:
    WriteCall writeCall_;
};

}  // namespace localhealthcheck::healthcommon
