/*
 * Splits pgrep output once, in the constructor, into the first line as printed and the list of
 * valid ids.
 */
#include "macos/PgrepListing.h"

#include <cstdint>
#include <limits>
#include <sstream>

namespace localhealthcheck::corehealth {

// Without a line feed find gives npos and substr takes the whole text; empty output gives an empty
// first line and no ids.
PgrepListing::PgrepListing(const std::string& output) : firstLine_(output.substr(0, output.find('\n'))) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        platform::ProcessId pid = 0;
        if (ParseProcessId(line, pid) && pid > 0) {
            processIds_.push_back(pid);
        }
    }
}

bool PgrepListing::ParseProcessId(const std::string& text, platform::ProcessId& pid) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return false;
    }
    std::int64_t value = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so a long run of digits is refused as soon as it passes the
        // limit. "  42" gives 42, but "42 " fails on its trailing blank.
        if (value > std::numeric_limits<platform::ProcessId>::max()) {
            return false;
        }
    }
    pid = static_cast<platform::ProcessId>(value);
    return true;
}

}  // namespace localhealthcheck::corehealth
