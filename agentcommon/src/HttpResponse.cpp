/*
 * Holds a status and body, taking over the body's buffer by move.
 */
#include "vagent/common/HttpResponse.h"

#include <utility>

namespace vagent::common {

HttpResponse::HttpResponse(long httpStatusCode, std::string body)
    : httpStatusCode_(httpStatusCode), body_(std::move(body)) {}

}  // namespace vagent::common
