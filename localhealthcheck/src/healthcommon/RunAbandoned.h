#pragma once

#include <stdexcept>

namespace localhealthcheck::healthcommon {

// Thrown where the run cannot go on at all: the run sequence ends the run with exit status 1
// and says why, as it does for any exception. What a check or an I/O helper meets on an
// ordinary run is data instead (an error record, an outcome with its reason).
class RunAbandoned : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace localhealthcheck::healthcommon
