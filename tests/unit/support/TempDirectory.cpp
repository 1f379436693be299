/*
 * Owns a uniquely named temporary directory and removes it with its contents on destruction. File
 * only forms a path, while WriteFile also creates or replaces the file there.
 */
#include "support/TempDirectory.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace testsupport {

TempDirectory::TempDirectory() {
    std::string pattern = Poco::Path::temp() + "vexlor-test-XXXXXX";
    // mkdtemp writes the final name into its argument, so it gets a modifiable, null-terminated
    // copy; pattern stays intact for the error message.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = buffer.data();
}

TempDirectory::~TempDirectory() {
    try {
        Poco::File(path_).remove(true);
    } catch (...) {
        // A test that already removed the directory leaves nothing to do.
    }
}

std::string TempDirectory::File(const std::string& name) const { return path_ + "/" + name; }

// Creates no folders, so a name with a subfolder needs that subfolder to exist; otherwise the open
// fails and this throws.
std::string TempDirectory::WriteFile(const std::string& name, const std::string& text) const {
    const std::string path = File(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

}  // namespace testsupport
