#pragma once

#include <string>
#include <vector>

namespace util {

// 64-bit FNV-1 hash (multiply, then xor each byte) as 16 lower-case hex digits.
// The hash of no bytes is "cbf29ce484222325".
std::string GenerateFNV1Hash(const std::vector<unsigned char>& data);

}  // namespace util
