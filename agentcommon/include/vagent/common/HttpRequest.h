#pragma once

#include <string>
#include <unordered_map>
#include <utility>

#include "vagent/common/HttpResponse.h"

namespace vagent::common {

using HttpHeaders = std::unordered_multimap<std::string, std::string>;

// One request handed to the HTTP service and, once the service has run it, its result.
class HttpRequest {
public:
    HttpRequest(std::string method, std::string url, HttpHeaders headers);

    const std::string& GetMethod() const { return method_; }
    const std::string& GetUrl() const { return url_; }
    // The headers as sent, the signing headers included.
    const HttpHeaders& GetHeaders() const { return headers_; }
    void AddHeader(const std::string& name, const std::string& value);

    // The server's answer. Throws HttpException when the request has not been run.
    const HttpResponse& GetResponse() const;
    // The libcurl result code of the last transfer attempt (CURLE_OK is 0).
    long GetCurlCode() const { return curlCode_; }
    // The proxy the request went through; empty for the direct route.
    const std::string& GetRoute() const { return route_; }
    // What an HTTP proxy answered to the request to open its tunnel (its status line, or that
    // none came); empty on the direct route and through a SOCKS proxy. For the log only.
    const std::string& GetProxyConnectAnswer() const { return proxyConnectAnswer_; }
    void SetProxyConnectAnswer(std::string answer) { proxyConnectAnswer_ = std::move(answer); }

    // Called by the service when the transfer has ended.
    void SetResult(long curlCode, HttpResponse response, std::string route);

private:
    std::string method_;
    std::string url_;
    HttpHeaders headers_;
    HttpResponse response_;
    long curlCode_ = 0;
    std::string route_;
    std::string proxyConnectAnswer_;
    bool completed_ = false;
};

}  // namespace vagent::common
