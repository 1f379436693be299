#pragma once

#include <memory>
#include <string>

#include "vagent/common/HttpProxy.h"

namespace vagent::common {

// Decides how a URL is reached: through the proxies exported in the process environment,
// then, when allowed, directly. A URL for which no proxy applies is always reached
// directly; allowDirectConnection only decides whether the direct route follows proxies
// that failed.
//
// For an https URL the variables are read in this order: vexlor_https_tls_proxy (a proxy
// reached over TLS: "https://" is assumed when the value names no scheme),
// vexlor_https_proxy, https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY; for an http URL
// http_proxy, all_proxy, ALL_PROXY. Blanks and one pair of enclosing quotes around a value
// are dropped. Values without a scheme are taken as "http://". A
// proxy without a port gets the port in https_port when that is a number from 1 to 65535.
// Duplicates are dropped. A host listed in no_proxy/NO_PROXY (exact name, a domain
// suffix, or "*") gets no proxy.
class ProxyManager {
public:
    ProxyManager(bool useEnvironmentProxies, bool allowDirectConnection);

    // The proxies for url, read from the environment at the time of the call.
    std::unique_ptr<HttpProxy> GetProxy(const std::string& url) const;
    bool IsDirectConnectionAllowed() const { return allowDirectConnection_; }

private:
    bool useEnvironmentProxies_;
    bool allowDirectConnection_;
};

}  // namespace vagent::common
