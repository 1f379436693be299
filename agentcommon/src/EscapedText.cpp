#include "util/EscapedText.h"

#include <cstddef>

#include "util/Utf8Text.h"

namespace util {

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

void AppendHexEscape(std::string& out, const char* prefix, unsigned char value) {
    out += prefix;
    out.push_back(HEX_DIGITS[value >> 4]);
    out.push_back(HEX_DIGITS[value & 0x0f]);
}

void AppendAscii(std::string& out, unsigned char byte) {
    if (byte == '\n') {
        out += "\\n";
    } else if (byte == '\r') {
        out += "\\r";
    } else if (byte == '\t') {
        out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
        AppendHexEscape(out, "\\x", byte);
    } else {
        out.push_back(static_cast<char>(byte));
    }
}

std::string Escape(const std::string& text, bool escapeInvalidBytes) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            AppendAscii(out, byte);
            ++i;
            continue;
        }
        const std::size_t length = WellFormedUtf8Length(text, i);
        if (length == 0) {
            if (escapeInvalidBytes) {
                AppendHexEscape(out, "\\x", byte);
            } else {
                out.push_back(static_cast<char>(byte));
            }
            ++i;
        } else if (length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            AppendHexEscape(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace

std::string EscapeControlCharacters(const std::string& text) {
    return Escape(text, false);
}

std::string EscapeForTerminal(const std::string& text) {
    return Escape(text, true);
}

}  // namespace util
