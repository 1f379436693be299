#pragma once

#include <string>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with its contents
// when the object goes away.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + name
    std::string File(const std::string& name) const;
    // Writes text to Path()/name and returns the file's path.
    std::string WriteFile(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

}  // namespace testsupport
