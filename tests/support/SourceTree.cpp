#include "support/SourceTree.h"

namespace testsupport {

// VEXLOR_SOURCE_DIR is given to this file alone: a definition that names the clone on every
// compile line would make each compilation of a fresh clone miss the compiler cache.
std::string SourcePath(const std::string& relative) {
    return std::string(VEXLOR_SOURCE_DIR) + "/" + relative;
}

}  // namespace testsupport
