/*
 * Checks the text made from an exception: a Poco one gives its kind, then message and argument
 * joined by colons, while a std::runtime_error gives just its what().
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <Poco/Exception.h>

#include "healthcommon/ExceptionText.h"

namespace hc = localhealthcheck::healthcommon;

TEST(ExceptionText, APocoExceptionSaysWhatIsWrongAndAnyOtherItsWhat) {
    EXPECT_EQ(hc::ExceptionText(Poco::FileReadOnlyException("/var/log/tool.log")),
              "File is read-only: /var/log/tool.log");
    EXPECT_EQ(hc::ExceptionText(Poco::FileAccessDeniedException("insufficient permissions", "/x")),
              "Access to file denied: insufficient permissions: /x");
    EXPECT_EQ(hc::ExceptionText(std::runtime_error("disk full")), "disk full");
}
