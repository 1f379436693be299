/*
 * Goes through a fixed list of names and keeps one ScopedEnv, given a null value, alive for each.
 */
#include "support/ProxyFreeEnvironment.h"

namespace testsupport {

ProxyFreeEnvironment::ProxyFreeEnvironment() {
    for (const std::string& name : Variables()) {
        cleared_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
}

// Environment names are case-sensitive on POSIX systems, so both spellings need an entry.
const std::vector<std::string>& ProxyFreeEnvironment::Variables() {
    static const std::vector<std::string> names = {
        "vexlor_https_tls_proxy",
        "vexlor_https_proxy",
        "https_proxy",
        "HTTPS_PROXY",
        "http_proxy",
        "HTTP_PROXY",
        "all_proxy",
        "ALL_PROXY",
        "no_proxy",
        "NO_PROXY",
        "https_port",
    };
    return names;
}

}  // namespace testsupport
