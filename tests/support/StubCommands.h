#pragma once

#include <string>

#include "support/ScratchDir.h"

namespace testsupport {

// A folder of stub programs put first on PATH while the object lives, so that commands
// run through the shell find the stubs before the host's own utilities.
class StubCommands {
public:
    StubCommands();
    ~StubCommands();
    StubCommands(const StubCommands&) = delete;
    StubCommands& operator=(const StubCommands&) = delete;

    // Writes an executable /bin/sh script called name with the given body; returns its path.
    std::string Add(const std::string& name, const std::string& body) const;
    const std::string& Dir() const { return dir_.Path(); }

private:
    ScratchDir dir_;
    std::string savedPath_;
};

}  // namespace testsupport
