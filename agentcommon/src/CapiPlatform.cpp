/*
 * Returns fixed platform names as copies; the CPU is not probed at run time.
 */
#include "util/CapiPlatform.h"

namespace util {

namespace {
const std::string CAPI_ARCH = "x64";
const std::string CAPI_PLATFORM = "MACOSX";
}  // namespace

std::string GetCAPIArch() {
    return CAPI_ARCH;
}

std::string GetCAPIPlatform() {
    return CAPI_PLATFORM;
}

}  // namespace util
