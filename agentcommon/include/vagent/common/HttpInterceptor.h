#pragma once

namespace vagent::common {

class HttpRequest;

// A hook the caller hands to HttpService::Post to see or amend one request.
class HttpInterceptor {
public:
    virtual ~HttpInterceptor() = default;
    // Before the request is signed and sent; may add headers.
    virtual void OnRequest(HttpRequest& request) = 0;
    // After the transfer has ended, whatever its result.
    virtual void OnResponse(const HttpRequest& request) { (void)request; }
};

}  // namespace vagent::common
