#pragma once

#include <string>

namespace vagent::common {

// What the server answered to one request. A transfer that did not complete (refused,
// reset, timed out, cancelled, body over the size cap) has no status: the code is 0.
class HttpResponse {
public:
    HttpResponse() = default;
    HttpResponse(long httpStatusCode, std::string body);

    long GetHttpStatusCode() const { return httpStatusCode_; }
    // The body as received, cut at the service's size cap.
    const std::string& GetBody() const { return body_; }

private:
    long httpStatusCode_ = 0;
    std::string body_;
};

}  // namespace vagent::common
