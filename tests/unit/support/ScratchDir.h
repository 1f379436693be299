#pragma once

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <Poco/File.h>

namespace testsupport {

// A fresh directory under /tmp for one test, removed with everything in it afterwards
// (links inside are removed as links).
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/vexlor-test-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~ScratchDir() {
        try {
            Poco::File(path_).remove(true);
        } catch (...) {
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string Sub(const std::string& name) const { return path_ + "/" + name; }

    // Writes bytes to Sub(name) and returns that path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = Sub(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

private:
    std::string path_;
};

}  // namespace testsupport
