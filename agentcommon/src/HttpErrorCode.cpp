/*
 * Maps an HTTP status to one error code; the first matching test wins.
 */
#include "vagent/common/HttpErrorCode.h"

namespace vagent::common {

int ConvertHttpResponseToErrorCode(long httpStatusCode) {
    if (httpStatusCode == 0) {
        return HTTP_ERROR_NO_RESPONSE;
    }
    if (httpStatusCode >= 200 && httpStatusCode <= 299) {
        return HTTP_ERROR_NONE;
    }
    if (httpStatusCode == 401 || httpStatusCode == 403) {
        return HTTP_ERROR_UNAUTHORIZED;
    }
    // Tested before the ranges, or 429 would become a client error and 503 a server error.
    if (httpStatusCode == 429 || httpStatusCode == 503) {
        return HTTP_ERROR_SERVER_BUSY;
    }
    if (httpStatusCode >= 400 && httpStatusCode <= 499) {
        return HTTP_ERROR_CLIENT;
    }
    if (httpStatusCode >= 500 && httpStatusCode <= 599) {
        return HTTP_ERROR_SERVER;
    }
    // Redirects such as 302 end here.
    return HTTP_ERROR_UNEXPECTED_STATUS;
}

}  // namespace vagent::common
