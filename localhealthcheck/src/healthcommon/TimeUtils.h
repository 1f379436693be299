#pragma once

#include <cstdint>
#include <string>

#include <Poco/Timestamp.h>

namespace localhealthcheck::healthcommon {

extern const char* const UTC_TIME_FORMAT;        // formatting pattern, to the millisecond
extern const char* const FILE_DATE_TIME_FORMAT;  // parsing pattern, the same shape

constexpr int64_t TWO_DAYS_BUFFER = 172800;
constexpr int64_t FIFTEEN_MINUTES = 900;

// Current UTC time to the second, e.g. 2024-05-01T09:15:02Z.
std::string GetCurrentTimeStamp();

// Formats a UTC time given in microseconds since the epoch with a POCO pattern.
// Returns an empty string (and logs) when POCO fails.
std::string FormatMicroSecondsToUTCTimeString(const char* pattern, int64_t microSeconds);

// Seconds since the epoch as e.g. 2024-05-01T09:15:02.000Z.
std::string GetDateTimeInUtc(int64_t seconds);

// Parses a time such as 2024-05-01T09:15:02.750Z as UTC; a numeric zone suffix is
// accepted and ignored. A text that is not of that shape throws Poco::SyntaxException,
// other POCO failures a Poco::Exception; both are logged first.
Poco::Timestamp ParseToUTCTimeStamp(const std::string& text);

// Seconds since the epoch of a parsed time, milliseconds dropped.
// Every failure arrives as a plain Poco::Exception.
int64_t ConvertUTCDateTimeToSeconds(const std::string& text);

}  // namespace localhealthcheck::healthcommon
