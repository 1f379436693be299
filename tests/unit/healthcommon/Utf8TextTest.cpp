/*
 * Checks ReplaceInvalidUtf8 byte by byte: valid text passes unchanged, a character cut short
 * becomes one replacement character however many of its bytes are there, and a byte that can begin
 * or continue nothing becomes one of its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "healthcommon/Utf8Text.h"

namespace hc = localhealthcheck::healthcommon;

TEST(Utf8Text, InvalidSequencesAreReplacedOncePerMaximalSubpart) {
    // U+FFFD, the replacement character, in its three UTF-8 bytes.
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        std::string input;
        std::string expected;
    } cases[] = {
        {"ASCII and controls", std::string("a\0b\t\n", 5), std::string("a\0b\t\n", 5)},
        {"valid two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lead byte before ASCII keeps the ASCII", "c\xC3\x28", "c" + R + "("},
        {"stray continuation bytes", "\x80\xBF", R + R},
        {"cut-off three-byte sequence at the end", "x\xE2\x82", "x" + R},
        {"cut-off four-byte sequence before a valid one", "\xF0\x9F\x98\xC3\xA9", R + "\xC3\xA9"},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF", R + R + R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"bytes never in UTF-8", "\xFE\xFF", R + R},
    };
    // F0 9F 98 is a good start of a four-byte character, so the three bytes give one R. E0 80 AF
    // gives three: E0 must be followed by A0 to BF, so none of these bytes belongs to another. The
    // controls case passes its length, 5, because a plain literal would end at the NUL.
    for (const auto& c : cases) {
        EXPECT_EQ(hc::ReplaceInvalidUtf8(c.input), c.expected) << c.what;
    }
}
