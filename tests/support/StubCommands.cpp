#include "support/StubCommands.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>

namespace testsupport {

StubCommands::StubCommands() {
    const char* path = ::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    ::setenv("PATH", (dir_.Path() + ":" + savedPath_).c_str(), 1);
}

StubCommands::~StubCommands() {
    ::setenv("PATH", savedPath_.c_str(), 1);
}

std::string StubCommands::Add(const std::string& name, const std::string& body) const {
    const std::string path = dir_.WriteFile(name, "#!/bin/sh\n" + body + "\n");
    if (::chmod(path.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make " + path + " executable");
    }
    return path;
}

}  // namespace testsupport
