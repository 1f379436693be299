#include "util/Utf8Text.h"

#include <cstddef>

namespace util {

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
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// The end of the sequence that starts at position: past a well-formed one, or past its
// maximal ill-formed subpart.
std::size_t SequenceEnd(const std::string& text, std::size_t position, bool& wellFormed) {
    const auto lead = static_cast<unsigned char>(text[position]);
    if (lead < 0x80) {
        wellFormed = true;
        return position + 1;
    }
    const SequenceShape shape = ShapeOf(lead);
    std::size_t end = position + 1;
    for (std::size_t k = 1; k < shape.length && end < text.size(); ++k, ++end) {
        const auto byte = static_cast<unsigned char>(text[end]);
        const unsigned char low = k == 1 ? shape.secondLow : 0x80;
        const unsigned char high = k == 1 ? shape.secondHigh : 0xBF;
        if (byte < low || byte > high) {
            break;
        }
    }
    wellFormed = shape.length != 0 && end - position == shape.length;
    return end;
}

}  // namespace

std::string ReplaceInvalidUtf8(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool wellFormed = false;
        const std::size_t end = SequenceEnd(text, i, wellFormed);
        if (wellFormed) {
            result.append(text, i, end - i);
        } else {
            result += REPLACEMENT_CHARACTER;
        }
        i = end;
    }
    return result;
}

std::size_t WellFormedUtf8Length(const std::string& text, std::size_t position) {
    if (position >= text.size()) {
        return 0;
    }
    bool wellFormed = false;
    const std::size_t end = SequenceEnd(text, position, wellFormed);
    return wellFormed ? end - position : 0;
}

}  // namespace util
