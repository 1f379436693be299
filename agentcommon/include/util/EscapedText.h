#pragma once

#include <string>

namespace util {

// The text with its control characters shown as escapes, for a line of the text report:
// "\n", "\r" and "\t"; "\xHH" for the other C0 controls and DEL; "\u00HH" for the C1
// controls (U+0080 to U+009F, as UTF-8). A value from the agent's files could otherwise
// forge report lines or drive the administrator's terminal. Every other byte, a backslash
// included, is kept as it is.
std::string EscapeControlCharacters(const std::string& text);

// As EscapeControlCharacters, for a line written to the console or standard error: each
// byte that is not part of well-formed UTF-8 is shown as "\xHH" as well, since on an 8-bit
// terminal the bytes 0x80 to 0x9F are control characters.
std::string EscapeForTerminal(const std::string& text);

}  // namespace util
