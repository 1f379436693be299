#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace localhealthcheck::healthcommon {

// Thrown where the run cannot go on at all: the run sequence ends the run with exit status 1
// and says why, as it does for any exception. What a check or an I/O helper meets on an
// ordinary run is data instead (an error record, an outcome with its reason).
class RunAbandoned : public std::runtime_error {
public:
    // nextStep: what the user does next (NextStep), when more is known than for any error.
    explicit RunAbandoned(const std::string& what, std::string nextStep = {})
        : std::runtime_error(what), nextStep_(std::move(nextStep)) {}

    const std::string& GetNextStep() const { return nextStep_; }

private:
    std::string nextStep_;
};

}  // namespace localhealthcheck::healthcommon
