/*
 * Carries one request from its headers to its outcome: headers are added first, SetResult stores
 * the outcome, and only then does GetResponse answer.
 */
#include "vagent/common/HttpRequest.h"

#include <utility>

#include "vagent/common/HttpException.h"

namespace vagent::common {

HttpRequest::HttpRequest(std::string method, std::string url, HttpHeaders headers)
    : method_(std::move(method)), url_(std::move(url)), headers_(std::move(headers)) {}

void HttpRequest::AddHeader(const std::string& name, const std::string& value) {
    headers_.emplace(name, value);
}

const HttpResponse& HttpRequest::GetResponse() const {
    if (!completed_) {
        throw HttpException("No response: the request to " + url_ + " has not been run");
    }
    return response_;
}

// Also called for failed transfers, so a completed request can hold status 0.
void HttpRequest::SetResult(long curlCode, HttpResponse response, std::string route) {
    curlCode_ = curlCode;
    response_ = std::move(response);
    route_ = std::move(route);
    completed_ = true;
}

}  // namespace vagent::common
