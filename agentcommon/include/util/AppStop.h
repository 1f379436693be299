#pragma once

namespace util {

// Process-wide flag telling the library's long-running work that the application is
// stopping. Lock-free, so a signal handler may set it.
void SetAppStopRequested(bool requested);
bool IsAppStopRequested();

}  // namespace util
