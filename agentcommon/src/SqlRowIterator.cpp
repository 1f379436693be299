/*
 * Walks a buffer of framed rows, each an eight-byte length and then that many bytes, copying out
 * one row per call. The buffer is held by pointer and must outlive the iterator.
 */
#include "vagent/common/SqlRowIterator.h"

#include <stdexcept>

#include "vagent/common/SqlRowEncoding.h"

namespace vagent::common {

namespace {
constexpr std::size_t FRAME_HEADER_SIZE = 8;
}

SqlRowIterator::SqlRowIterator(const std::vector<unsigned char>& resultSet) : resultSet_(&resultSet) {}

std::vector<unsigned char> SqlRowIterator::Next() {
    const std::size_t size = resultSet_->size();
    if (offset_ >= size) {
        return {};
    }
    const std::size_t remaining = size - offset_;
    if (remaining < FRAME_HEADER_SIZE) {
        throw std::out_of_range("SqlRowIterator: truncated row frame");
    }
    const uint64_t rowSize = ReadLittleEndian64(resultSet_->data() + offset_);
    // Subtracting the header cannot underflow after the check above, while adding it to a huge
    // rowSize could wrap. With 20 bytes left, at most 12 pass.
    if (rowSize > remaining - FRAME_HEADER_SIZE) {
        throw std::out_of_range("SqlRowIterator: row frame runs past the result set");
    }
    const auto rowBegin = resultSet_->begin() + static_cast<std::ptrdiff_t>(offset_ + FRAME_HEADER_SIZE);
    std::vector<unsigned char> row(rowBegin, rowBegin + static_cast<std::ptrdiff_t>(rowSize));
    offset_ += FRAME_HEADER_SIZE + static_cast<std::size_t>(rowSize);
    return row;
}

}  // namespace vagent::common
