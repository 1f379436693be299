#pragma once

namespace localhealthcheck::healthcommon {

// Opens "/dev/null" on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// run opens later (its log file, a report) takes the number of a standard stream and receives
// what was meant for the console. Call it first, before anything is opened. False when a
// closed descriptor could not be given "/dev/null"; the streams are then not to be trusted.
bool OpenClosedStandardStreams();

}  // namespace localhealthcheck::healthcommon
