/*
 * Copies the stream buffer in binary mode, so line endings and zero bytes survive.
 */
#include "support/FileContent.h"

#include <fstream>
#include <sstream>

namespace testsupport {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace testsupport
