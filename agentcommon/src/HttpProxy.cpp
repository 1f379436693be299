#include "vagent/common/HttpProxy.h"

#include <utility>

namespace vagent::common {

HttpProxy::HttpProxy(std::vector<std::string> proxies) : proxies_(std::move(proxies)) {}

std::string HttpProxy::GetProxy() {
    if (next_ >= proxies_.size()) {
        return std::string();
    }
    return proxies_[next_++];
}

std::string HttpProxy::HideCredentials(const std::string& proxy) {
    std::string::size_type start = proxy.find("://");
    start = (start == std::string::npos) ? 0 : start + 3;
    // A password may hold any character, "/", "@" and ":" among them, so the host starts after
    // the last "@" of the whole text, not of what precedes the first "/".
    const std::string::size_type at = proxy.rfind('@');
    if (at == std::string::npos || at < start) {
        return proxy;
    }
    const std::string::size_type colon = proxy.find(':', start);
    if (colon == std::string::npos || colon > at) {
        return proxy;
    }
    return proxy.substr(0, colon + 1) + "****" + proxy.substr(at);
}

}  // namespace vagent::common
