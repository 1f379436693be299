/*
 * Runs two text filters, EscapeControlCharacters and EscapeForTerminal, over one table of odd
 * strings and compares each result with the text expected for that row. The two agree on
 * well-formed UTF-8 and on control characters, and part where bytes form no valid UTF-8: the first
 * passes them through, the second writes them as \x escapes.
 */
#include <gtest/gtest.h>

#include <string>

#include "healthcommon/EscapedText.h"

namespace hc = localhealthcheck::healthcommon;

namespace {

struct EscapeCase {
    const char* what;
    // A std::string rather than a char pointer, so that a row can hold a NUL: that row gives its
    // length, 4, where a plain literal would end at the first byte.
    std::string input;
    std::string inReport;
    std::string onTerminal;
};

}  // namespace

TEST(EscapedText, ControlCharactersBecomeVisibleEscapesOnOneLine) {
    // Some literals are split, as in "a\x9B" "2Jb", because a hex escape takes in every hex digit
    // after it: joined, \x9B2 would be one value too large for a char.
    const EscapeCase cases[] = {
        {"plain text, blanks and UTF-8 kept", "VM 2024-01-01 caf\xC3\xA9 \xE2\x82\xAC",
         "VM 2024-01-01 caf\xC3\xA9 \xE2\x82\xAC", "VM 2024-01-01 caf\xC3\xA9 \xE2\x82\xAC"},
        {"forged report line", "3600\nOverall Health :Health GOOD", "3600\\nOverall Health :Health GOOD",
         "3600\\nOverall Health :Health GOOD"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc", "a\\rb\\tc"},
        {"terminal escape sequence and bell", "\x1B]0;title\x07\x1B[2J", "\\x1b]0;title\\x07\\x1b[2J",
         "\\x1b]0;title\\x07\\x1b[2J"},
        {"NUL, other C0 controls and DEL", std::string("\0\x01\x1F\x7F", 4), "\\x00\\x01\\x1f\\x7f",
         "\\x00\\x01\\x1f\\x7f"},
        {"C1 controls as UTF-8",
         "\xC2\x9B"
         "2J\xC2\x85\xC2\x80\xC2\x9F",
         "\\u009b2J\\u0085\\u0080\\u009f", "\\u009b2J\\u0085\\u0080\\u009f"},
        {"backslashes as they are", "C:\\new Soci\\xC3\\xA9t\\xC3\\xA9", "C:\\new Soci\\xC3\\xA9t\\xC3\\xA9",
         "C:\\new Soci\\xC3\\xA9t\\xC3\\xA9"},
        {"stray C1 bytes: left to the report's U+FFFD, escaped for a terminal",
         "a\x9B"
         "2Jb\x85",
         "a\x9B"
         "2Jb\x85",
         "a\\x9b2Jb\\x85"},
        {"cut-off, overlong and surrogate sequences, byte by byte", "\xC3 \xE2\x82 \xC0\xAF \xED\xA0\x80",
         "\xC3 \xE2\x82 \xC0\xAF \xED\xA0\x80", "\\xc3 \\xe2\\x82 \\xc0\\xaf \\xed\\xa0\\x80"},
        {"a cut-off lead before a control", "\xC2\x7F", "\xC2\\x7f", "\\xc2\\x7f"},
        {"no-break space is no control", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hc::EscapeControlCharacters(c.input), c.inReport) << c.what;
        EXPECT_EQ(hc::EscapeForTerminal(c.input), c.onTerminal) << c.what;
    }
}
