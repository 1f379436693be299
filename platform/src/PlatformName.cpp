/*
 * Names the platform layer, chosen at compile time by target.
 */
#include "platform/PlatformName.h"

namespace platform {

const char* GetPlatformLayerName() {
#if defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

}  // namespace platform
