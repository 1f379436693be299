#pragma once

#include <stdexcept>
#include <string>

namespace vagent::common {

// Raised by the HTTP service when a request cannot be started or its result cannot be
// read (service not started or already stopped, no route to the server, invalid header).
// A request that was sent and failed in transit is not an exception: its transfer result
// code tells what happened.
class HttpException : public std::runtime_error {
public:
    explicit HttpException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace vagent::common
