#include <gtest/gtest.h>

#include <string>

#include "healthcommon/EscapedText.h"

namespace hc = localhealthcheck::healthcommon;

TEST(EscapedText, ControlCharactersBecomeVisibleEscapesOnOneLine) {
    const struct {
        const char* what;
        std::string input;
        std::string expected;
    } cases[] = {
        {"plain text, blanks and UTF-8 kept", "VM 2024-01-01 caf\xC3\xA9 \xE2\x82\xAC",
         "VM 2024-01-01 caf\xC3\xA9 \xE2\x82\xAC"},
        {"forged report line", "3600\nOverall Health :Health GOOD", "3600\\nOverall Health :Health GOOD"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"terminal escape sequence and bell", "\x1B]0;title\x07\x1B[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {"NUL, other C0 controls and DEL", std::string("\0\x01\x1F\x7F", 4), "\\x00\\x01\\x1f\\x7f"},
        {"C1 controls as UTF-8",
         "\xC2\x9B"
         "2J\xC2\x85\xC2\x80\xC2\x9F",
         "\\u009b2J\\u0085\\u0080\\u009f"},
        {"next to C1, not a control", "\xC2\xA0\xC2\x7F", "\xC2\xA0\xC2\\x7f"},
        {"backslash doubled so that an escape is never ambiguous", "C:\\new", "C:\\\\new"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hc::EscapeControlCharacters(c.input), c.expected) << c.what;
    }
}
