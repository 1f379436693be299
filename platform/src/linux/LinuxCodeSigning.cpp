#include "platform/CodeSigning.h"
#include "platform/standins/CmsCodeSigning.h"

namespace platform {

// Kept apart from CmsCodeSigning, which the tests of other systems build as a stand-in.
const CodeSigning& CodeSigning::System() {
    static const CmsCodeSigning signing(CmsCodeSigning::SYSTEM_ANCHORS_FILE);
    return signing;
}

}  // namespace platform
