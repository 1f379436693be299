#include "macos/GeneralChecksData.h"

#include <cmath>
#include <limits>

namespace localhealthcheck::corehealth {

namespace {

// Truncates toward zero; a value outside the 64-bit range saturates and NaN gives 0,
// where a plain conversion would be undefined.
int64_t TruncateToInteger(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    if (value >= LIMIT) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value < -LIMIT) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

}  // namespace

int64_t GeneralChecksData::GetVsz() const {
    return TruncateToInteger(vsz_);
}

int64_t GeneralChecksData::GetRss() const {
    return TruncateToInteger(rss_);
}

}  // namespace localhealthcheck::corehealth
