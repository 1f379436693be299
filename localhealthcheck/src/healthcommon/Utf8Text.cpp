/*
 * Copies a text and puts U+FFFD wherever its bytes are not well-formed UTF-8. The lead byte
 * decides how long a sequence must be and what its second byte may hold, and the bytes after it
 * are then tested against that shape.
 */
#include "healthcommon/Utf8Text.h"

#include <cstddef>

namespace localhealthcheck::healthcommon {

namespace {

const char* const REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

struct SequenceShape {
    std::size_t length;       // 0: not a lead byte
    unsigned char secondLow;  // allowed range of the second byte; the rest are 80..BF
    unsigned char secondHigh;
};

// Well-formed sequences as the Unicode standard lists them: no overlong forms, no
// surrogates, nothing above U+10FFFF.
SequenceShape ShapeOf(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    // Must stand before the E1..EF test, which matches ED too and would let surrogates through.
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string ReplaceInvalidUtf8(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            result += text[i++];
            continue;
        }
        const SequenceShape shape = ShapeOf(lead);
        std::size_t end = i + 1;
        // Stops at the first byte that does not fit or at the end of the text, leaving end just
        // past the accepted bytes. With E2 82 41 it stops at 41: one replacement stands for E2 82,
        // and 41 is then read afresh as "A".
        for (std::size_t k = 1; k < shape.length && end < text.size(); ++k, ++end) {
            const auto byte = static_cast<unsigned char>(text[end]);
            const unsigned char low = k == 1 ? shape.secondLow : 0x80;
            const unsigned char high = k == 1 ? shape.secondHigh : 0xBF;
            if (byte < low || byte > high) {
                break;
            }
        }
        if (shape.length != 0 && end - i == shape.length) {
            result.append(text, i, shape.length);
        } else {
            result += REPLACEMENT_CHARACTER;
        }
        i = end;
    }
    return result;
}

}  // namespace localhealthcheck::healthcommon
