/*
 * Converts between points in time and UTC text, mostly through POCO. GetDateTimeInUtc scales
 * seconds to microseconds and hands them to the general formatter; parsing runs the other way,
 * with the shape of the text checked before POCO sees it. A formatting failure ends in a log line
 * and an empty string, while a parsing failure is logged and thrown on to the caller.
 */
#include "healthcommon/TimeUtils.h"

#include <ctime>
#include <regex>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>

#include "vagent/common/LogLine.h"

namespace localhealthcheck::healthcommon {

const char* const UTC_TIME_FORMAT = "%Y-%m-%dT%H:%M:%S.%iZ";
const char* const FILE_DATE_TIME_FORMAT = "%Y-%m-%dT%H:%M:%S.%iZ";

namespace {

// POCO's parser accepts almost any text (a word parses as year 0), so the shape is
// checked first: date, time, optional fraction, optional "Z" or numeric zone offset.
bool HasTimeShape(const std::string& text) {
    // Static, so the expression is compiled on the first call alone.
    static const std::regex shape(
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
        "(\\.[0-9]{1,6})?(Z|[+-][0-9]{2}(:?[0-9]{2})?)?");
    return std::regex_match(text, shape);
}

}  // namespace

std::string GetCurrentTimeStamp() {
    const Poco::Timestamp now;
    const std::time_t seconds = static_cast<std::time_t>(now.epochMicroseconds() / 1000000);
    // Twenty characters, as in 2024-05-01T09:15:02Z, and the terminating zero fill the buffer
    // exactly; a longer pattern needs a larger one.
    char buffer[21] = {};
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&seconds));
    return buffer;
}

std::string FormatMicroSecondsToUTCTimeString(const char* pattern, int64_t microSeconds) {
    std::string result;
    try {
        const Poco::DateTime dateTime{Poco::Timestamp(microSeconds)};
        result.reserve(64);
        Poco::DateTimeFormatter::append(result, dateTime, pattern, Poco::DateTimeFormatter::UTC);
    } catch (const Poco::Exception& e) {
        vagent::common::LogError("Exception in formating timeStamp to string, error: ", e.displayText());
        return {};
    }
    return result;
}

std::string GetDateTimeInUtc(int64_t seconds) {
    return FormatMicroSecondsToUTCTimeString(UTC_TIME_FORMAT, seconds * 1000000);
}

Poco::Timestamp ParseToUTCTimeStamp(const std::string& text) {
    try {
        if (!HasTimeShape(text)) {
            // Thrown inside the try block, so the handler below logs a bad shape just as it logs a
            // syntax error from POCO.
            throw Poco::SyntaxException("not a time text", text);
        }
        int timeZoneDifferential = 0;
        const Poco::DateTime parsed = Poco::DateTimeParser::parse(FILE_DATE_TIME_FORMAT, text, timeZoneDifferential);
        return Poco::Timestamp::fromUtcTime(parsed.utcTime());
    } catch (const Poco::SyntaxException& e) {
        vagent::common::LogError("Syntax Exception in parsing: ", text, " to time stamp, error: ", e.displayText());
        throw Poco::SyntaxException(e);
    } catch (const Poco::Exception& e) {
        vagent::common::LogError("Exception in parsing: ", text, " to time stamp, error: ", e.displayText());
        throw Poco::Exception(e);
    }
}

int64_t ConvertUTCDateTimeToSeconds(const std::string& text) {
    try {
        // Integer division drops the fraction: 1,500,750,000 microseconds give 1500 seconds.
        return ParseToUTCTimeStamp(text).epochMicroseconds() / 1000000;
    } catch (const Poco::Exception& e) {
        // Copying into the base class drops the more specific type, so a caller cannot catch a
        // Poco::SyntaxException here.
        throw Poco::Exception(e);
    }
}

}  // namespace localhealthcheck::healthcommon
