/*
 * Encodes cells as bytes: an integer takes eight, lowest first, and a text is its length in that
 * form followed by its bytes. No type is stored, so a reader must know the column order.
 */
#include "vagent/common/SqlRowEncoding.h"

namespace vagent::common {

namespace {

// Shifting makes the result independent of the host's byte order: 0x0102 gives 02 01 and six zero
// bytes.
void AppendLittleEndian64(std::vector<unsigned char>& bytes, uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) {
        bytes.push_back(static_cast<unsigned char>((value >> shift) & 0xFFu));
    }
}

}  // namespace

void AppendEncodedInteger(std::vector<unsigned char>& bytes, int64_t value) {
    AppendLittleEndian64(bytes, static_cast<uint64_t>(value));
}

void AppendEncodedText(std::vector<unsigned char>& bytes, const unsigned char* data, std::size_t size) {
    AppendLittleEndian64(bytes, static_cast<uint64_t>(size));
    if (size > 0) {
        bytes.insert(bytes.end(), data, data + size);
    }
}

void AppendEncodedText(std::vector<unsigned char>& bytes, const std::string& text) {
    AppendEncodedText(bytes, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

uint64_t ReadLittleEndian64(const unsigned char* data) {
    uint64_t value = 0;
    for (int index = 7; index >= 0; --index) {
        value = (value << 8) | data[index];
    }
    return value;
}

}  // namespace vagent::common
