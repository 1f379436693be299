#pragma once

#include <string>

namespace testsupport {

// A fresh directory under the system's temporary folder for one test, removed with
// everything in it afterwards (links inside are removed as links).
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string Sub(const std::string& name) const { return path_ + "/" + name; }
    std::string operator/(const std::string& relative) const { return Sub(relative); }

    // Writes bytes to Sub(name) and returns that path.
    std::string Write(const std::string& name, const std::string& bytes) const;
    // Writes content to Path()/relative, creating the folders on the way; returns the path.
    std::string WriteFile(const std::string& relative, const std::string& content) const;
    std::string MakeDir(const std::string& relative) const;

private:
    std::string path_;
};

}  // namespace testsupport
