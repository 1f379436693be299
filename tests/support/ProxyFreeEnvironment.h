#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ScopedEnv.h"

namespace testsupport {

// Unsets every environment variable that can choose or exclude a proxy, for as long as
// the object lives, and restores the host's values afterwards: a test then sees only the
// proxy set-up it makes itself, whatever the machine's own.
class ProxyFreeEnvironment {
public:
    ProxyFreeEnvironment();
    ProxyFreeEnvironment(const ProxyFreeEnvironment&) = delete;
    ProxyFreeEnvironment& operator=(const ProxyFreeEnvironment&) = delete;

    // The variables cleared: those the proxy lookup reads, those libcurl would read on
    // its own, and the port the environment files may add to a proxy.
    static const std::vector<std::string>& Variables();

private:
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

}  // namespace testsupport
