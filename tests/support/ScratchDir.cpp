#include "support/ScratchDir.h"

#include <stdlib.h>
#include <unistd.h>  // mkdtemp on macOS

#include <fstream>
#include <stdexcept>

#include <Poco/File.h>
#include <Poco/Path.h>

namespace testsupport {

ScratchDir::ScratchDir() {
    std::string pattern = Poco::Path::temp() + "vexlor-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    try {
        Poco::File(path_).remove(true);
    } catch (...) {
        // Leave what cannot be removed.
    }
}

std::string ScratchDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = Sub(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

std::string ScratchDir::WriteFile(const std::string& relative, const std::string& content) const {
    const std::string path = Sub(relative);
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string ScratchDir::MakeDir(const std::string& relative) const {
    const std::string path = Sub(relative);
    Poco::File(path).createDirectories();
    return path;
}

}  // namespace testsupport
