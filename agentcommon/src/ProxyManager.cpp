/*
 * Builds the ordered list of proxies for a URL from environment variables. GetProxy first rules
 * out disabled environment use and excluded hosts, then picks a variable table by the URL's
 * scheme, and cleans, completes and deduplicates each value found. An empty list results when
 * nothing applies. The environment is read again on each lookup that gets past the first check, so
 * later changes to it take effect.
 */
#include "vagent/common/ProxyManager.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

namespace vagent::common {

namespace {

struct ProxyVariable {
    const char* name;
    const char* defaultScheme;
};

// Table order is the order of the resulting proxies, so the product's own variables come before
// the general ones. The scheme beside a name is used only when the value has none.
const ProxyVariable HTTPS_PROXY_VARIABLES[] = {
    {"vexlor_https_tls_proxy", "https://"},
    {"vexlor_https_proxy", "http://"},
    {"https_proxy", "http://"},
    {"HTTPS_PROXY", "http://"},
    {"all_proxy", "http://"},
    {"ALL_PROXY", "http://"},
};

// Upper-case HTTP_PROXY is left out on purpose: in CGI-like settings a request header can set it.
const ProxyVariable HTTP_PROXY_VARIABLES[] = {
    {"http_proxy", "http://"}, {"all_proxy", "http://"}, {"ALL_PROXY", "http://"}};

// The trimmed value, without one pair of enclosing quotes (environment files often quote).
std::string EnvironmentValue(const char* name) {
    const char* raw = std::getenv(name);
    std::string value = raw == nullptr ? std::string() : Poco::trim(std::string(raw));
    // The size check keeps a lone quote character from counting as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = Poco::trim(value.substr(1, value.size() - 2));
    }
    return value;
}

bool IsPortNumber(const std::string& text) {
    // Five digits at most, so std::stoi cannot overflow; "65536" passes here and fails the range
    // check below.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return false;
    }
    int port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

// Whether the authority part of a proxy URL ("scheme://[user@]host[:port][/...]") names a port.
bool AuthorityHasPort(const std::string& proxy) {
    std::string::size_type start = proxy.find("://");
    start = (start == std::string::npos) ? 0 : start + 3;
    std::string authority = proxy.substr(start, proxy.find('/', start) - start);
    std::string::size_type at = authority.rfind('@');
    // User information may hold a colon of its own, as in "user:pw@host", which must not be taken
    // for a port.
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    // A colon counts only after the closing bracket: "[::1]" has no port, "[::1]:8080" has one.
    std::string::size_type bracket = authority.rfind(']');
    std::string::size_type colon = authority.rfind(':');
    return colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
}

std::string NormalizeProxy(const std::string& value, const char* defaultScheme, const std::string& httpsPort) {
    std::string proxy = value.find("://") == std::string::npos ? defaultScheme + value : value;
    if (!AuthorityHasPort(proxy) && IsPortNumber(httpsPort)) {
        std::string::size_type slash = proxy.find('/', proxy.find("://") + 3);
        proxy.insert(slash == std::string::npos ? proxy.size() : slash, ":" + httpsPort);
    }
    return proxy;
}

bool HostIsExcluded(const std::string& host) {
    std::string noProxy = EnvironmentValue("no_proxy");
    // The upper-case list is a fallback, not an addition: it is read only when the lower-case one
    // is unset or blank.
    if (noProxy.empty()) {
        noProxy = EnvironmentValue("NO_PROXY");
    }
    const std::string lowerHost = Poco::toLower(host);
    Poco::StringTokenizer entries(noProxy, ", \t", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& rawEntry : entries) {
        if (rawEntry == "*") {
            return true;
        }
        std::string entry = Poco::toLower(rawEntry);
        // A leading dot makes no difference: ".example.com" also excludes "example.com" itself.
        if (!entry.empty() && entry.front() == '.') {
            entry.erase(0, 1);
        }
        if (entry.empty()) {
            continue;
        }
        // A suffix matches only at a label boundary: entry "example.com" covers "a.example.com",
        // but not "badexample.com", where the character before the suffix is "d" and not a dot.
        if (lowerHost == entry || (lowerHost.size() > entry.size() &&
                                   lowerHost.compare(lowerHost.size() - entry.size(), entry.size(), entry) == 0 &&
                                   lowerHost[lowerHost.size() - entry.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

}  // namespace

ProxyManager::ProxyManager(bool useEnvironmentProxies, bool allowDirectConnection)
    : useEnvironmentProxies_(useEnvironmentProxies), allowDirectConnection_(allowDirectConnection) {}

std::unique_ptr<HttpProxy> ProxyManager::GetProxy(const std::string& url) const {
    std::vector<std::string> proxies;
    if (!useEnvironmentProxies_) {
        return std::make_unique<HttpProxy>(std::move(proxies));
    }
    Poco::URI uri(url);  // throws Poco::SyntaxException for a malformed URL
    if (HostIsExcluded(uri.getHost())) {
        return std::make_unique<HttpProxy>(std::move(proxies));
    }
    // Despite its name, this port completes proxies for both http and https URLs; a value that is
    // not a valid port is ignored.
    const std::string httpsPort = EnvironmentValue("https_port");
    const bool https = Poco::icompare(uri.getScheme(), "https") == 0;
    const ProxyVariable* begin = https ? std::begin(HTTPS_PROXY_VARIABLES) : std::begin(HTTP_PROXY_VARIABLES);
    const ProxyVariable* end = https ? std::end(HTTPS_PROXY_VARIABLES) : std::end(HTTP_PROXY_VARIABLES);
    for (const ProxyVariable* variable = begin; variable != end; ++variable) {
        const std::string value = EnvironmentValue(variable->name);
        if (value.empty()) {
            continue;
        }
        std::string proxy = NormalizeProxy(value, variable->defaultScheme, httpsPort);
        if (std::find(proxies.begin(), proxies.end(), proxy) == proxies.end()) {
            proxies.push_back(std::move(proxy));
        }
    }
    return std::make_unique<HttpProxy>(std::move(proxies));
}

}  // namespace vagent::common
