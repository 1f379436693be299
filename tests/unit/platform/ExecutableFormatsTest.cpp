/*
 * Checks the signature test that the system's format table applies to the first bytes of a file.
 * One test runs a table of headers through HasExecutableSignature and then asks for the longest
 * signature; the other looks at the Mach-O list by itself. Together they tie the four-byte length
 * of the listed signatures to the number that LongestSignature reports.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/ExecutableFormats.h"

namespace {

TEST(ExecutableFormats, TheSystemKnowsMachO) {
    const platform::ExecutableFormats& formats = platform::ExecutableFormats::System();
    struct Case {
        const char* name;
        std::string head;
        bool executable;
    };
    // Binary heads carry an explicit length because they may hold NUL bytes, at which a plain C
    // string would end. The Java row is accepted on purpose: its first four bytes equal the
    // universal signature, and what follows them does not count.
    const Case cases[] = {
        {"Mach-O 32-bit big-endian", std::string("\xfe\xed\xfa\xce\x00\x00\x00\x07", 8), true},
        {"Mach-O 32-bit little-endian", std::string("\xce\xfa\xed\xfe\x07\x00\x00\x00", 8), true},
        {"Mach-O 64-bit big-endian", std::string("\xfe\xed\xfa\xcf", 4), true},
        {"Mach-O 64-bit little-endian", std::string("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8), true},
        {"universal", std::string("\xca\xfe\xba\xbe\x00\x00\x00\x02", 8), true},
        {"universal byte-swapped", std::string("\xbe\xba\xfe\xca\x02\x00\x00\x00", 8), true},
        {"universal 64-bit offsets", std::string("\xca\xfe\xba\xbf\x00\x00\x00\x02", 8), true},
        {"Java class (same first bytes as universal)", std::string("\xca\xfe\xba\xbe\x00\x00\x00\x3d", 8), true},
        {"signature cut short", std::string("\xca\xfe\xba", 3), false},
        {"empty", "", false},
        {"script", "#!/bin/sh\n", false},
        {"PNG", std::string("\x89PNG\r\n\x1a\n", 8), false},
        {"signature not at the start", std::string(" \xcf\xfa\xed\xfe", 5), false},
        {"byte order mixed up", std::string("\xfe\xed\xfe\xca", 4), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.executable, formats.HasExecutableSignature(c.head)) << c.name;
    }
    // A caller that reads this many bytes from a file has enough to decide; the three-byte row
    // above shows that fewer do not match.
    EXPECT_EQ(4u, formats.LongestSignature());
}

TEST(ExecutableFormats, MachOSignaturesAreAllFourBytes) {
    ASSERT_EQ(8u, platform::MachOSignatures().size());
    for (const std::string& signature : platform::MachOSignatures()) {
        EXPECT_EQ(4u, signature.size());
    }
}

}  // namespace
