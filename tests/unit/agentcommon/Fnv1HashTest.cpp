/*
 * Compares GenerateFNV1Hash with fixed results, written as 16 lower-case hex digits, for empty,
 * short and full-range input.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/Fnv1Hash.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

TEST(Fnv1HashTest, KnownValuesOf64BitFnv1) {
    std::vector<unsigned char> allBytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int i = 0; i < 256; ++i) {
        allBytes.push_back(static_cast<unsigned char>(i));
    }
    const std::pair<std::vector<unsigned char>, std::string> cases[] = {
        {{}, "cbf29ce484222325"},
        {Bytes("a"), "af63bd4c8601b7be"},
        {Bytes("foobar"), "340d8765a4dda9c2"},
        {allBytes, "21adfaec4e616525"},
    };
    for (const auto& [data, hash] : cases) {
        EXPECT_EQ(util::GenerateFNV1Hash(data), hash) << data.size() << " bytes";
    }
}

}  // namespace
