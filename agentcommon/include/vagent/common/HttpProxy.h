#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vagent::common {

// The proxies that apply to one URL, in the order they are to be tried.
class HttpProxy {
public:
    explicit HttpProxy(std::vector<std::string> proxies);

    bool HasProxy() const { return !proxies_.empty(); }
    // The next proxy on each call; an empty string when there are no more.
    std::string GetProxy();

    // The proxy with the password of its user part replaced by "****", for logs and reports: the
    // text between the first ":" after "://" and the last "@". A user part without a password,
    // and a proxy without a user part, are returned unchanged.
    static std::string HideCredentials(const std::string& proxy);

private:
    std::vector<std::string> proxies_;
    std::size_t next_ = 0;
};

}  // namespace vagent::common
