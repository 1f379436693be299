/*
 * Builds one row at a time in buffer_: Start empties it, Append adds encoded cells in call order,
 * and Finish hands the bytes over, leaving the buffer empty for the next row.
 */
#include "vagent/common/SqlDataFormatter.h"

#include <utility>

#include "vagent/common/SqlRowEncoding.h"

namespace vagent::common {

SqlDataFormatter::~SqlDataFormatter() = default;

void SqlDataFormatter::Append(long long value) {
    AppendEncodedInteger(buffer_, static_cast<int64_t>(value));
}

void SqlDataFormatter::Append(const std::string& value) {
    AppendEncodedText(buffer_, value);
}

std::vector<unsigned char> SqlDataFormatter::Finish() {
    std::vector<unsigned char> row = std::move(buffer_);
    buffer_.clear();
    return row;
}

void SqlDataFormatter::Start(const std::string& /*table*/) {
    buffer_.clear();
}

}  // namespace vagent::common
