#include "vagent/common/HttpService.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <Poco/String.h>

#include "util/TimeLeft.h"
#include "vagent/common/HttpException.h"
#include "vagent/common/LogLine.h"

namespace vagent::common {

namespace {

// Longest single wait for network activity; Stop() wakes the wait at once.
constexpr int POLL_SLICE_MS = 250;

// Failures after which the next route is worth a try, as long as nothing was sent on this one.
constexpr CURLcode ROUTE_FAILURES[] = {
    CURLE_COULDNT_RESOLVE_PROXY, CURLE_COULDNT_RESOLVE_HOST,     CURLE_COULDNT_CONNECT,
    CURLE_SSL_CONNECT_ERROR,     CURLE_PEER_FAILED_VERIFICATION, CURLE_PROXY,
};

// Only an HTTP proxy opens a tunnel with CONNECT; a SOCKS proxy has no CONNECT code to read.
bool IsHttpProxy(const std::string& route) {
    const std::string scheme = route.substr(0, route.find("://"));
    return Poco::icompare(scheme, "http") == 0 || Poco::icompare(scheme, "https") == 0;
}

// An HTTP proxy whose tunnel never opened never passed the request on either, whatever ended
// the transfer: a refused tunnel (libcurl reports it as a receive error), a proxy that could
// not be reached, or one that did not answer the tunnel request within the route's connect bound.
bool ProxyTunnelNeverOpened(CURL* handle) {
    long connectCode = 0;
    return curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK &&
           (connectCode < 200 || connectCode > 299);
}

// libcurl sets the pre-transfer time once the connection is ready and the request is about to
// go out: while it is zero, nothing of the request was sent.
bool RequestNeverSent(CURL* handle) {
    curl_off_t preTransferUs = 0;
    return curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &preTransferUs) == CURLE_OK && preTransferUs == 0;
}

// A request that may have reached the server is never sent again by another route: the
// server may have acted on it and only its answer got lost.
bool IsRouteFailure(CURL* handle, CURLcode curlCode, const std::string& route) {
    if (curlCode == CURLE_OK || !RequestNeverSent(handle)) {
        return false;
    }
    return std::find(std::begin(ROUTE_FAILURES), std::end(ROUTE_FAILURES), curlCode) != std::end(ROUTE_FAILURES) ||
           (IsHttpProxy(route) && ProxyTunnelNeverOpened(handle));
}

// The connect bound of one route: at most the configured one, and no more than an even share
// of the time left, so that a proxy that never answers leaves the routes after it their time.
// Never 0, which libcurl would take for its own default of minutes.
long RouteConnectTimeoutMs(long connectMs, long remainingMs, std::size_t routesLeft) {
    const long share = remainingMs / static_cast<long>(std::max<std::size_t>(routesLeft, 1));
    return std::max(1L, std::min(connectMs, share));
}

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

void EnsureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw HttpException("libcurl initialisation failed");
        }
    });
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

CurlHeaderList BuildHeaderList(const HttpHeaders& headers) {
    CurlHeaderList list;
    for (const auto& [name, value] : headers) {
        if (name.empty() || name.find(':') != std::string::npos || HasLineBreak(name) || HasLineBreak(value)) {
            throw HttpException("Invalid HTTP header '" + name + "'");
        }
        // "Name:" with nothing after it tells libcurl to send no such header at all.
        const std::string line = value.empty() ? name + ":" : name + ": " + value;
        curl_slist* extended = curl_slist_append(list.get(), line.c_str());
        if (extended == nullptr) {
            throw HttpException("Out of memory building HTTP headers");
        }
        list.release();
        list.reset(extended);
    }
    return list;
}

std::string ToHex(const unsigned char* bytes, unsigned int length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2U);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 0x0f]);
    }
    return hex;
}

std::string Sha256Hex(const std::vector<unsigned char>& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw HttpException("SHA-256 of the request body failed");
    }
    return ToHex(digest, length);
}

// The path and query of url exactly as libcurl will send them.
std::string RequestTarget(const std::string& url) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        throw HttpException("Malformed URL '" + url + "'");
    }
    std::string target;
    char* part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_PATH, &part, 0) == CURLUE_OK && part != nullptr) {
        target = part;
        curl_free(part);
    }
    part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_QUERY, &part, 0) == CURLUE_OK && part != nullptr) {
        target += std::string("?") + part;
        curl_free(part);
    }
    return target.empty() ? "/" : target;
}

std::string DescribeRoute(const std::string& route) {
    return route.empty() ? std::string("direct") : "proxy " + HttpProxy::HideCredentials(route);
}

// Longest status line kept for the log.
constexpr std::size_t MAX_STATUS_LINE_BYTES = 200;

// What the callbacks of one transfer share with Post.
struct TransferState {
    const std::atomic<bool>* stopped = nullptr;
    std::string body;
    std::string firstStatusLine;  // the first "HTTP/..." line received: through a proxy, its answer to CONNECT
};

// Keeps the first status line of the transfer, without its line end and with anything that
// is not printable ASCII shown as "?", for one line of the log.
size_t NoteStatusLine(char* data, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<TransferState*>(userData);
    const size_t bytes = size * count;
    const std::string line(data, std::min(bytes, MAX_STATUS_LINE_BYTES));
    if (transfer->firstStatusLine.empty() && line.rfind("HTTP/", 0) == 0) {
        for (const char c : line.substr(0, line.find_first_of("\r\n"))) {
            transfer->firstStatusLine += c >= 0x20 && c < 0x7f ? c : '?';
        }
    }
    return bytes;
}

// For the log: what an HTTP proxy answered when asked to open the tunnel.
std::string ProxyConnectAnswer(CURL* handle, const TransferState& transfer, const std::string& route) {
    if (route.empty() || !IsHttpProxy(route)) {
        return {};
    }
    long connectCode = 0;
    if (curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode) != CURLE_OK || connectCode == 0) {
        return "no answer to CONNECT";
    }
    return transfer.firstStatusLine.empty() ? "CONNECT answered " + std::to_string(connectCode)
                                            : "CONNECT answered \"" + transfer.firstStatusLine + "\"";
}

size_t AppendBody(char* data, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<TransferState*>(userData);
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > HttpService::MAX_RESPONSE_BODY_BYTES) {
        return 0;  // fewer bytes than offered: libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    transfer->body.append(data, bytes);
    return bytes;
}

int CheckCancelled(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<TransferState*>(userData)->stopped->load() ? 1 : 0;
}

}  // namespace

HttpService::HttpService(bool httpsOnly, std::string caPath, std::unique_ptr<ProxyManager> proxyManager,
                         util::KeyStore& keyStore)
    : httpsOnly_(httpsOnly), caPath_(std::move(caPath)), proxyManager_(std::move(proxyManager)), keyStore_(keyStore) {
    if (!proxyManager_) {
        throw HttpException("HttpService needs a proxy manager");
    }
    EnsureCurlInitialised();
}

HttpService::~HttpService() {
    Stop();
}

void HttpService::Start() {
    if (stopped_.load()) {
        throw HttpException("HttpService was stopped");
    }
    if (!caPath_.empty()) {
        // libcurl gets the CA file's bytes, not its path: libcurl would open a FIFO and wait
        // for ever, and would read a file of any size.
        caFile_ = util::ReadRegularFile(caPath_, MAX_CA_FILE_BYTES);
        if (!caFile_.Ok()) {
            LogError("HttpService: CA file ", caPath_, " is ", caFile_.Describe());
        }
    }
    started_.store(true);
}

void HttpService::Stop() {
    std::lock_guard<std::mutex> lock(activeMutex_);
    stopped_.store(true);
    for (void* multi : activeTransfers_) {
        curl_multi_wakeup(static_cast<CURLM*>(multi));
    }
}

std::vector<std::string> HttpService::RoutesFor(const std::string& url) const {
    std::vector<std::string> routes;
    std::unique_ptr<HttpProxy> proxy = proxyManager_->GetProxy(url);
    for (std::string next = proxy->GetProxy(); !next.empty(); next = proxy->GetProxy()) {
        routes.push_back(next);
    }
    // With no proxy for the URL the request goes out directly; the flag only decides
    // whether the direct route is tried after the proxies failed.
    if (routes.empty() || proxyManager_->IsDirectConnectionAllowed()) {
        routes.emplace_back();
    }
    return routes;
}

void HttpService::SignRequest(HttpRequest& request, const std::vector<unsigned char>& body,
                              util::KeyStore::ModuleIdentifier module) const {
    if (module == util::KeyStore::MODULE_NONE) {
        return;
    }
    if (!keyStore_.HasHmacKey(module)) {
        LogWarning("HttpService: no signing key for module ", static_cast<int>(module),
                   "; the request goes out unsigned");
        return;
    }
    const std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
    const std::string message =
        request.GetMethod() + "\n" + RequestTarget(request.GetUrl()) + "\n" + timestamp + "\n" + Sha256Hex(body);
    request.AddHeader("V-TIMESTAMP", timestamp);
    request.AddHeader("V-SIGNATURE-ALG", "HMAC-SHA256-V1");
    request.AddHeader("V-SIGNATURE", keyStore_.SignHmac(module, message));
}

long HttpService::RunTransfer(void* easyHandle) {
    CURL* easy = static_cast<CURL*>(easyHandle);
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        throw HttpException("libcurl could not create a transfer");
    }
    curl_multi_add_handle(multi, easy);
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(activeMutex_);
        cancelled = stopped_.load();
        if (!cancelled) {
            activeTransfers_.push_back(multi);
        }
    }
    long result = CURLE_ABORTED_BY_CALLBACK;
    while (!cancelled) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            CURLMsg* message = curl_multi_info_read(multi, &queued);
            result = (message != nullptr && message->msg == CURLMSG_DONE) ? message->data.result : CURLE_FAILED_INIT;
            break;
        }
        if (stopped_.load() || curl_multi_poll(multi, nullptr, 0, POLL_SLICE_MS, nullptr) != CURLM_OK ||
            stopped_.load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(activeMutex_);
        activeTransfers_.erase(std::remove(activeTransfers_.begin(), activeTransfers_.end(), multi),
                               activeTransfers_.end());
    }
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    return result;
}

std::shared_ptr<HttpRequest> HttpService::Post(std::string url, HttpHeaders headers, std::vector<unsigned char> body,
                                               std::vector<std::unique_ptr<HttpInterceptor>> interceptors,
                                               long totalTimeoutMs, std::function<void(const HttpRequest&)> onComplete,
                                               util::KeyStore::ModuleIdentifier module, long connectTimeoutMs) {
    if (stopped_.load()) {
        throw HttpException("HttpService was stopped");
    }
    if (!started_.load()) {
        throw HttpException("HttpService is not started");
    }
    auto request = std::make_shared<HttpRequest>("POST", url, std::move(headers));
    for (const auto& interceptor : interceptors) {
        if (interceptor) {
            interceptor->OnRequest(*request);
        }
    }
    SignRequest(*request, body, module);
    CurlHeaderList headerList = BuildHeaderList(request->GetHeaders());
    const std::vector<std::string> routes = RoutesFor(url);

    using Clock = std::chrono::steady_clock;
    const long totalMs = totalTimeoutMs > 0 ? totalTimeoutMs : DEFAULT_TOTAL_TIMEOUT_MS;
    const long connectMs = connectTimeoutMs > 0 ? connectTimeoutMs : DEFAULT_CONNECT_TIMEOUT_MS;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalMs);

    long curlCode = CURLE_OPERATION_TIMEDOUT;
    HttpResponse response;
    std::string usedRoute;
    std::string connectAnswer;
    for (std::size_t index = 0; index < routes.size(); ++index) {
        const std::string& route = routes[index];
        const long remainingMs = static_cast<long>(util::TimeLeft(deadline).count());
        if (remainingMs <= 0) {
            break;
        }
        CurlEasy easy(curl_easy_init());
        if (!easy) {
            throw HttpException("libcurl could not create a request");
        }
        TransferState transfer;
        transfer.stopped = &stopped_;
        CURL* handle = easy.get();
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, httpsOnly_ ? "https" : "http,https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        if (!caPath_.empty()) {
            // Trust exactly the agent's CA file, not the system directory as well. A CA file
            // that could not be read is an empty set of anchors: the transfer fails with
            // CURLE_SSL_CACERT_BADFILE, as libcurl fails for a CA file it cannot load.
            curl_blob caBlob = {const_cast<char*>(caFile_.bytes.data()), caFile_.bytes.size(), CURL_BLOB_COPY};
            curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &caBlob);
            curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
        }
        // The route is decided here: an empty proxy also keeps libcurl from reading the
        // environment on its own, and an empty no-proxy list from overriding the choice.
        curl_easy_setopt(handle, CURLOPT_PROXY, route.c_str());
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
        curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, route.empty() ? 0L : 1L);
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         RouteConnectTimeoutMs(connectMs, remainingMs, routes.size() - index));
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, remainingMs);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, NoteStatusLine);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, CheckCancelled);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

        LogTrace("HttpService: POST ", url, " via ", DescribeRoute(route));
        curlCode = RunTransfer(handle);
        long status = 0;
        if (curlCode == CURLE_OK) {
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        }
        response = HttpResponse(status, std::move(transfer.body));
        usedRoute = route;
        connectAnswer = ProxyConnectAnswer(handle, transfer, route);
        LogTrace("HttpService: POST ", url, " via ", DescribeRoute(route), " ended with CURLcode ", curlCode,
                 ", HTTP status ", status, connectAnswer.empty() ? "" : ", proxy ", connectAnswer);
        const bool tryNextRoute = IsRouteFailure(handle, static_cast<CURLcode>(curlCode), route);
        if (!tryNextRoute || stopped_.load()) {
            break;
        }
    }

    request->SetResult(curlCode, std::move(response), usedRoute);
    request->SetProxyConnectAnswer(connectAnswer);
    for (const auto& interceptor : interceptors) {
        if (interceptor) {
            interceptor->OnResponse(*request);
        }
    }
    if (onComplete) {
        onComplete(*request);
    }
    return request;
}

}  // namespace vagent::common
