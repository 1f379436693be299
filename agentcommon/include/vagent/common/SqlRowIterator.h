#pragma once

#include <cstddef>
#include <vector>

namespace vagent::common {

// Walks the rows of a SqlReadResult's result set. The result set must outlive the iterator.
class SqlRowIterator {
public:
    explicit SqlRowIterator(const std::vector<unsigned char>& resultSet);

    // The next row's bytes; an empty vector once every row was handed out.
    // Throws std::out_of_range when a frame is cut short or runs past the end.
    std::vector<unsigned char> Next();

private:
    const std::vector<unsigned char>* resultSet_;
    std::size_t offset_ = 0;
};

}  // namespace vagent::common
