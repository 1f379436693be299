#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "healthcommon/ErrorContext.h"
#include "healthcommon/ToolConfig.h"
#include "util/KeyStore.h"
#include "vagent/common/HttpResponse.h"
#include "vagent/common/HttpService.h"
#include "vagent/common/SqlStorage.h"
#include "vagent/common/ThreadedClass.h"

namespace localhealthcheck::connectivity {

// Whether this machine's agent can reach its backend now: loads the connection settings,
// the environment files and the proxies at construction (main thread), then posts one
// status request, in at most two attempts, on its own thread ("BackendConnectivity") and
// calls the completion callback once that is over, however it ended.
//
// The results and the error list are written by the probe thread and may be read only
// after Stop() has returned.
class BackendConnectivityChecks : public vagent::common::ThreadedClass {
public:
    // storage and config must outlive the object. The identifiers are the agent's own:
    // the agent id (Settings group 1 item 3) and the customer and activation ids of the
    // agent's .conf file. doneCallback is called once the probe has finished.
    // environmentFiles are the files whose proxy variables are exported before the proxies
    // are looked up: GetProxyEnvironmentFiles() for the run.
    BackendConnectivityChecks(vagent::common::SqlStorage& storage, const healthcommon::ToolConfig& config,
                              const std::string& agentId, const std::string& customerId,
                              const std::string& activationId, std::function<void()> doneCallback,
                              const std::vector<std::string>& environmentFiles);
    ~BackendConnectivityChecks() override;

    void Execute() override;
    void OnStart() override;

    // Settings group 4 items 123 and 120, and group 2 (URL, port, secure flag).
    void LoadDB();
    // Stores a group-2 value as LoadDB does (1 URL, 2 port, 3 secure flag); always true.
    bool SetUrlDetails(int item, const std::string& value);
    // The proxies for the web service URL; false when the lookup failed (error 18).
    bool FetchProxyDetails();
    // The probe; false when it made no request or ended on an exception.
    bool CheckBackendConnectivity();
    // Judges one response: success, or error 19 with the support-article hint.
    void ProcessResponse(const vagent::common::HttpResponse& response);
    // Ends the probe's requests from another thread; a request not yet started is
    // refused when it comes.
    void CancelRequests() const;

    bool IsConnectionSucceed() const { return connectionSucceeded_; }
    // Ends in "/status" once the probe has passed its agent-id check.
    const std::string& GetWebServiceURL() const { return webServiceUrl_; }
    const std::string& GetWebServicePort() const { return webServicePort_; }
    const std::string& GetWebServiceUseSecure() const { return webServiceUseSecure_; }
    // "connection failed" or "upload successful"
    const std::string& GetReponsePayload() const { return responsePayload_; }
    bool GetDirectConnectionEnabled() const { return directConnectionEnabled_; }
    const std::string& GetProxyOrder() const { return proxyOrder_; }
    long GetHttpErrorCode() const { return httpErrorCode_; }
    int GetVexlorErrorCode() const { return vexlorErrorCode_; }
    const std::vector<std::string>& GetProxies() const { return proxies_; }
    bool ProxyUsed() const { return !proxies_.empty(); }
    const std::vector<healthcommon::ErrorContext>& GetErrorMsgs() const { return errors_; }

private:
    std::string ResolveCaPath() const;
    // Creates the service and publishes it for CancelRequests; a cancel that came first
    // stops the new service at once.
    std::shared_ptr<vagent::common::HttpService> CreateHttpService(
        std::unique_ptr<vagent::common::ProxyManager> proxyManager, const std::string& caPath);
    vagent::common::HttpHeaders BuildStatusHeaders() const;
    void RunAttempts(vagent::common::HttpService& service, const vagent::common::HttpHeaders& headers);

    std::vector<std::string> proxies_;
    std::string agentId_;
    std::string customerId_;
    std::string activationId_;
    std::string webServiceUrl_;
    std::string webServicePort_;
    std::string webServiceUseSecure_;
    std::string responsePayload_ = "connection failed";
    long httpErrorCode_ = 0;
    int vexlorErrorCode_ = 0;
    bool connectionSucceeded_ = false;
    bool directConnectionEnabled_ = false;
    std::string proxyOrder_;
    vagent::common::SqlStorage& storage_;
    const healthcommon::ToolConfig& config_;
    std::vector<healthcommon::ErrorContext> errors_;
    std::function<void()> doneCallback_;
    // The key store outlives the service that signs with it.
    std::unique_ptr<util::KeyStore> keyStore_;
    // Handed over between the probe thread (which creates the service) and CancelRequests
    // (main thread) under serviceMutex_.
    mutable std::mutex serviceMutex_;
    mutable bool cancelRequested_ = false;
    std::shared_ptr<vagent::common::HttpService> httpService_;
};

}  // namespace localhealthcheck::connectivity
