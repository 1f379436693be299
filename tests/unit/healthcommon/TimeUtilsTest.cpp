/*
 * Checks the conversions between seconds since 1970 and time texts, in both directions, and how
 * unreadable texts are refused and logged.
 */
#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include "healthcommon/TimeUtils.h"
#include "support/LogCapture.h"

namespace hc = localhealthcheck::healthcommon;

namespace {
// 2024-05-01T09:15:02Z in seconds since 1970: midnight of that day is 1714521600, and 9 h 15 min 2
// s add 33302.
constexpr int64_t MAY_FIRST_2024_091502 = 1714554902;
}

TEST(TimeUtils, FormatsToTheMillisecond) {
    EXPECT_EQ(hc::GetDateTimeInUtc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(hc::GetDateTimeInUtc(MAY_FIRST_2024_091502), "2024-05-01T09:15:02.000Z");
}

TEST(TimeUtils, CurrentTimeStampHasNoMilliseconds) {
    const std::string stamp = hc::GetCurrentTimeStamp();
    // Ten characters of date, the T, eight of time and the Z make 20; with milliseconds it would
    // be 24.
    ASSERT_EQ(stamp.size(), 20u) << stamp;
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp.back(), 'Z');
}

TEST(TimeUtils, ParsesAsUtcAndDropsMilliseconds) {
    // Fractions are cut, not rounded: .999 stays in second 02. The offset +05:00 is ignored as
    // well; applying it would give a value 18000 seconds smaller.
    const struct {
        const char* text;
        int64_t seconds;
    } cases[] = {
        {"2024-05-01T09:15:02.000Z", MAY_FIRST_2024_091502},
        {"2024-05-01T09:15:02.750Z", MAY_FIRST_2024_091502},
        {"2024-05-01T09:15:02.999+05:00", MAY_FIRST_2024_091502},
        {"2024-05-01T09:15:02Z", MAY_FIRST_2024_091502},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hc::ConvertUTCDateTimeToSeconds(c.text), c.seconds) << c.text;
    }
}

TEST(TimeUtils, RejectsTextsThatAreNotTimes) {
    // Text before or after a valid time, a date without a time and month 13 are all refused, so a
    // partial match is not enough.
    for (const char* text : {"", "abc", "2024", "2024-05-01", "2024-05-01T09:15:02.000Zjunk",
                             "2024-13-01T09:15:02.000Z", "yesterday 2024-05-01T09:15:02.000Z"}) {
        EXPECT_THROW(hc::ParseToUTCTimeStamp(text), Poco::SyntaxException) << text;
        EXPECT_THROW(hc::ConvertUTCDateTimeToSeconds(text), Poco::Exception) << text;
    }
}

TEST(TimeUtils, TextThatIsNotATimeIsLoggedOnceThenThrown) {
    // Must exist before the call, or the line would be logged uncaptured.
    testsupport::LogCapture log;
    EXPECT_THROW(hc::ConvertUTCDateTimeToSeconds("yesterday"), Poco::Exception);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The reason, not only the name of the exception's kind.
    EXPECT_EQ(lines[0],
              "Syntax Exception in parsing: yesterday to time stamp, error: Syntax error: not a time text: yesterday");
}
