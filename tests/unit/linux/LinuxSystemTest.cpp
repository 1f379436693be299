// What the Linux build puts behind the platform interfaces, beyond what every system has.
#include <string>

#include <gtest/gtest.h>

#include "platform/CodeSigning.h"
#include "platform/ExecutableFormats.h"
#include "platform/standins/CmsCodeSigning.h"

namespace {

TEST(LinuxSystem, CodeSigningTrustsTheFixedSystemAnchorFile) {
    EXPECT_STREQ("/etc/codesign/anchors.pem", platform::CmsCodeSigning::SYSTEM_ANCHORS_FILE);
    EXPECT_NE(nullptr, dynamic_cast<const platform::CmsCodeSigning*>(&platform::CodeSigning::System()));
}

// The host's own programs stand in for the agent's executables.
TEST(LinuxSystem, ExecutableFormatsKnowThisHostsElf) {
    const platform::ExecutableFormats& formats = platform::ExecutableFormats::System();
    EXPECT_TRUE(formats.HasExecutableSignature(std::string("\177ELF\2\1\1\0", 8)));
    EXPECT_FALSE(formats.HasExecutableSignature(std::string("\177EL", 3)));
}

}  // namespace
