#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/KeyStore.h"
#include "util/RegularFile.h"
#include "vagent/common/HttpInterceptor.h"
#include "vagent/common/HttpRequest.h"
#include "vagent/common/ProxyManager.h"

namespace vagent::common {

// HTTPS client of the agent on libcurl. Every transfer verifies the server's certificate
// chain and host name against the CA file given (the system's trust store when none is
// given), is bounded in connect time and total time, and keeps at most
// MAX_RESPONSE_BODY_BYTES of the answer. Requests for a module that has an HMAC key in
// the key store are signed (see util::KeyStore).
//
// Post runs the transfer on the calling thread and returns when it has ended. Stop() may be
// called from any thread: it ends transfers in flight within milliseconds (they finish with
// CURLE_ABORTED_BY_CALLBACK) and makes every later Start() or Post() throw HttpException.
class HttpService {
public:
    static constexpr long DEFAULT_CONNECT_TIMEOUT_MS = 15000;
    static constexpr long DEFAULT_TOTAL_TIMEOUT_MS = 30000;
    static constexpr std::size_t MAX_RESPONSE_BODY_BYTES = 1024 * 1024;
    // A CA file is read by Start(), and only when it is a regular file of at most this size.
    static constexpr std::size_t MAX_CA_FILE_BYTES = 1024 * 1024;

    // httpsOnly: refuse any scheme but https (the transfer fails with CURLE_UNSUPPORTED_PROTOCOL).
    // The key store must outlive the service.
    HttpService(bool httpsOnly, std::string caPath, std::unique_ptr<ProxyManager> proxyManager,
                util::KeyStore& keyStore);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Makes the service ready for Post. Throws HttpException once the service was stopped.
    void Start();

    // Sends one POST. Routes are tried in order until one completes a transfer: each proxy
    // the proxy manager gives for the URL, then the direct route when the proxy manager
    // allows it; with no proxy for the URL only the direct route, whatever the manager's
    // flag. A route counts as failed, and the next one is tried, when the request never reached
    // the server through it: a proxy that cannot be reached, refuses the tunnel or does not
    // open it within the route's connect bound, or a server that cannot be connected to or
    // fails the TLS check. Each route's connect bound is at most connectTimeoutMs and at most
    // an even share of the time left among it and the routes after it. The deadline covers
    // them all. totalTimeoutMs and connectTimeoutMs: 0 takes the
    // defaults above. onComplete, when set, is called with the finished request before Post
    // returns. Throws HttpException when the service is not started or was stopped, or when
    // a header name or value holds a line break.
    std::shared_ptr<HttpRequest> Post(std::string url, HttpHeaders headers, std::vector<unsigned char> body,
                                      std::vector<std::unique_ptr<HttpInterceptor>> interceptors, long totalTimeoutMs,
                                      std::function<void(const HttpRequest&)> onComplete,
                                      util::KeyStore::ModuleIdentifier module, long connectTimeoutMs);

    // Ends transfers in flight and refuses new ones. Safe from any thread, any number of times.
    void Stop();
    bool IsStopped() const { return stopped_.load(); }

private:
    void SignRequest(HttpRequest& request, const std::vector<unsigned char>& body,
                     util::KeyStore::ModuleIdentifier module) const;
    std::vector<std::string> RoutesFor(const std::string& url) const;
    // Runs one prepared libcurl easy handle to its end; returns its CURLcode.
    long RunTransfer(void* easyHandle);

    bool httpsOnly_;
    std::string caPath_;
    util::RegularFileContent caFile_;  // read by Start()
    std::unique_ptr<ProxyManager> proxyManager_;
    util::KeyStore& keyStore_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};
    std::mutex activeMutex_;
    std::vector<void*> activeTransfers_;  // CURLM handles in flight, woken by Stop()
};

}  // namespace vagent::common
