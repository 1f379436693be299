/*
 * Hashes bytes with 64-bit FNV-1 into 16 lowercase hex digits; empty input gives the offset basis,
 * cbf29ce484222325.
 */
#include "util/Fnv1Hash.h"

#include <cstdint>
#include <cstdio>

namespace util {

namespace {
constexpr std::uint64_t FNV1_OFFSET_BASIS = 14695981039346656037ULL;
constexpr std::uint64_t FNV1_PRIME = 1099511628211ULL;
}  // namespace

std::string GenerateFNV1Hash(const std::vector<unsigned char>& data) {
    std::uint64_t hash = FNV1_OFFSET_BASIS;
    for (unsigned char byte : data) {
        // Multiplying before the XOR makes this FNV-1; the reverse order is FNV-1a and yields
        // other hashes.
        hash *= FNV1_PRIME;
        hash ^= byte;
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return std::string(text);
}

}  // namespace util
