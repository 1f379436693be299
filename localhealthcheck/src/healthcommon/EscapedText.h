#pragma once

#include "util/EscapedText.h"

namespace localhealthcheck::healthcommon {

// The common library's escapes for report lines and the terminal, under the names the tool
// uses (the tool's log escapes the same way).
using util::EscapeControlCharacters;
using util::EscapeForTerminal;

}  // namespace localhealthcheck::healthcommon
