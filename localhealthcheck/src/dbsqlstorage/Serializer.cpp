/*
 * Reads the two field forms of an encoded row: an integer is 8 little-endian bytes, a string is
 * such an 8-byte length followed by its bytes.
 */
#include "dbsqlstorage/Serializer.h"

#include <stdexcept>

#include "vagent/common/SqlRowEncoding.h"

namespace localhealthcheck::dbsqlstorage {

namespace {

constexpr uint64_t FIELD_HEADER_SIZE = 8;

// Reads the 8 bytes at offset; the bytes after them are what is left of the row.
uint64_t TakeEightBytes(const std::vector<unsigned char>& row, uint64_t& offset) {
    // The first test keeps the unsigned subtraction in the second from wrapping.
    if (offset > row.size() || row.size() - offset < FIELD_HEADER_SIZE) {
        throw std::out_of_range("Serializer: Insufficient bytes to get data");
    }
    const uint64_t value = vagent::common::ReadLittleEndian64(row.data() + offset);
    offset += FIELD_HEADER_SIZE;
    return value;
}

}  // namespace

int64_t Serializer::GetInteger(const std::vector<unsigned char>& row, uint64_t& offset) {
    return static_cast<int64_t>(TakeEightBytes(row, offset));
}

// Works on a local position, so offset stays put when the string does not fit. A 5-byte string at
// offset 0 moves it to 13.
std::string Serializer::GetString(const std::vector<unsigned char>& row, uint64_t& offset) {
    uint64_t position = offset;
    const uint64_t length = TakeEightBytes(row, position);
    // Compared with the bytes left, since position + length could overflow for a huge length.
    if (length > row.size() - position) {
        throw std::out_of_range("Serializer: Insufficient bytes to get string");
    }
    const auto begin = row.begin() + static_cast<std::ptrdiff_t>(position);
    std::string text(begin, begin + static_cast<std::ptrdiff_t>(length));
    offset = position + length;
    return text;
}

}  // namespace localhealthcheck::dbsqlstorage
