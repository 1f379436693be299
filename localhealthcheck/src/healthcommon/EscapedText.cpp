#include "healthcommon/EscapedText.h"

#include <cstddef>

namespace localhealthcheck::healthcommon {

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

// The high four bits pick the first digit and the low four the second: 0x1b after "\x" gives
// "\x1b".
void AppendHexEscape(std::string& out, const char* prefix, unsigned char value) {
    out += prefix;
    out.push_back(HEX_DIGITS[value >> 4]);
    out.push_back(HEX_DIGITS[value & 0x0f]);
}

}  // namespace

std::string EscapeControlCharacters(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            AppendHexEscape(out, "\\x", byte);
        } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
            AppendHexEscape(out, "\\u00", next);
            ++i;
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    return out;
}

}  // namespace localhealthcheck::healthcommon
