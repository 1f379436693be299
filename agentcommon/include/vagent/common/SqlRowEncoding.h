#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vagent::common {

// Field encoding shared by the storage and every row decoder:
// an integer is 8 bytes, little-endian two's complement;
// a text is an unsigned 8-byte little-endian length followed by that many bytes.
void AppendEncodedInteger(std::vector<unsigned char>& bytes, int64_t value);
void AppendEncodedText(std::vector<unsigned char>& bytes, const unsigned char* data, std::size_t size);
void AppendEncodedText(std::vector<unsigned char>& bytes, const std::string& text);

// Reads 8 little-endian bytes starting at data as an unsigned number.
uint64_t ReadLittleEndian64(const unsigned char* data);

}  // namespace vagent::common
