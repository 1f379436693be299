#pragma once

namespace platform {

// Name of the operating system this build's platform layer answers for.
const char* GetPlatformLayerName();

}  // namespace platform
