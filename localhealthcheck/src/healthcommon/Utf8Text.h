#pragma once

#include <string>

namespace localhealthcheck::healthcommon {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (a cut-off sequence counts once, a stray byte once). Texts
// from the agent's files and commands may hold any bytes; the reports must not.
std::string ReplaceInvalidUtf8(const std::string& text);

}  // namespace localhealthcheck::healthcommon
