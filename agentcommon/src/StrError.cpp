#include "util/StrError.h"

#include <cstring>

namespace util {

namespace {

// strerror_r comes in two shapes: the GNU one returns the text, the POSIX one fills the buffer.
[[maybe_unused]] const char* ErrorText(const char* gnuResult, const char* /*buffer*/) {
    return gnuResult;
}

[[maybe_unused]] const char* ErrorText(int posixResult, const char* buffer) {
    return posixResult == 0 ? buffer : nullptr;
}

}  // namespace

std::string strerror(int errorNumber) {
    char buffer[256] = {};
    const char* text = ErrorText(::strerror_r(errorNumber, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') {
        return "Unknown error " + std::to_string(errorNumber);
    }
    return text;
}

}  // namespace util
