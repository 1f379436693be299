#pragma once

namespace vagent::common {

// The agent's own classification of an HTTP answer.
enum HttpErrorCode : int {
    HTTP_ERROR_NONE = 0,               // 2xx
    HTTP_ERROR_NO_RESPONSE = 1,        // no status was received
    HTTP_ERROR_UNEXPECTED_STATUS = 2,  // 1xx, 3xx or a number outside 100-599
    HTTP_ERROR_UNAUTHORIZED = 3,       // 401, 403: the server refused the agent's identity
    HTTP_ERROR_CLIENT = 4,             // any other 4xx
    HTTP_ERROR_SERVER_BUSY = 5,        // 429, 503: try again later
    HTTP_ERROR_SERVER = 6,             // any other 5xx
};

// Maps an HTTP status to the agent's error code; 0 means success.
int ConvertHttpResponseToErrorCode(long httpStatusCode);

}  // namespace vagent::common
