#pragma once

#include <string>

namespace localhealthcheck::healthcommon {

// The text with its control characters shown as escapes, for a line of the text report or
// the console: "\n", "\r" and "\t"; "\xHH" for the other C0 controls and DEL; "\u00HH" for
// the C1 controls (U+0080 to U+009F, as UTF-8); a backslash is doubled, so that an escape in
// the output always stands for a control character of the value. A value from the agent's
// files could otherwise forge report lines or drive the administrator's terminal. Every
// other byte is kept as it is.
std::string EscapeControlCharacters(const std::string& text);

}  // namespace localhealthcheck::healthcommon
