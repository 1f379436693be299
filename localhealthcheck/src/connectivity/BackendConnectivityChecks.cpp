/*
 * Probes the backend with an empty-body POST to the web service URL plus "/status" and keeps the
 * HTTP status, the mapped error code, the proxies and the error records for the caller.
 * Construction prepares this in a fixed order: settings, then environment variables, then the
 * proxy lookup that depends on both. Execute later runs the probe on the object's own thread,
 * turns its exceptions into entries in errors_ and ends with doneCallback_. The results carry no
 * lock and are for reading after Stop(), while httpService_ and cancelRequested_ are shared during
 * the run under serviceMutex_.
 */
#include "connectivity/BackendConnectivityChecks.h"

#include <exception>
#include <utility>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/UUID.h>
#include <Poco/UUIDGenerator.h>
#include <curl/curl.h>

#include "connectivity/HmacFlow.h"
#include "connectivity/NetworkSupportArticle.h"
#include "connectivity/ProxyEnvConfiguration.h"
#include "dbsqlstorage/SettingsInterface.h"
#include "healthcommon/ExceptionText.h"
#include "util/CapiPlatform.h"
#include "util/Fnv1Hash.h"
#include "vagent/common/HttpErrorCode.h"
#include "vagent/common/HttpException.h"
#include "vagent/common/HttpProxy.h"
#include "vagent/common/LogLine.h"
#include "vagent/common/ProxyManager.h"

namespace localhealthcheck::connectivity {

using dbsqlstorage::LastValue;
using dbsqlstorage::ReadSetting;
using dbsqlstorage::ReadSettingGroup;
namespace settings = dbsqlstorage::settings;
using healthcommon::BACKEND_CONNECTION_FAILED;
using healthcommon::DB_READ_FAILED;
using healthcommon::MEDIUM;
using healthcommon::PROXY_FETCH_FAILED;
using vagent::common::HttpException;
using vagent::common::HttpHeaders;
using vagent::common::HttpService;
using vagent::common::LogError;
using vagent::common::LogInfo;
using vagent::common::LogTrace;
using vagent::common::ProxyManager;

namespace {

const char* const THREAD_NAME = "BackendConnectivity";
constexpr unsigned long THREAD_START_WAIT_MS = 100;
constexpr unsigned long THREAD_STOP_WARN_MS = 100;

const char* const STATUS_PATH = "/status";
const char* const PAYLOAD_UPLOADED = "upload successful";
const char* const DB_READ_DIAGNOSTIC = "BackendConnectivityChecks:DB read failed";
const char* const POST_FAILED_DESCRIPTION = "Failed to post status:  Exception: ";
const char* const POST_FAILED_DIAGNOSTIC = "NetworkConnection:backend connectivity";

// One line per failed attempt with what the lines before it leave out: the HTTP status (a 401
// comes with CURLCode 0), the route, and what an HTTP proxy answered to CONNECT (its 407 comes
// with CURLCode 56).
void LogAttempt(const vagent::common::HttpRequest& request) {
    // An empty route means that no proxy was used: a 401 on a direct connection is logged as
    // CURLcode 0, HTTP status 401 via direct.
    const std::string& route = request.GetRoute();
    const std::string& answer = request.GetProxyConnectAnswer();
    LogError("Attempt ended with CURLcode ", request.GetCurlCode(), ", HTTP status ",
             request.GetResponse().GetHttpStatusCode(), " via ",
             route.empty() ? std::string("direct") : "proxy " + vagent::common::HttpProxy::HideCredentials(route),
             answer.empty() ? "" : ", proxy ", answer);
}

// A setting the probe needs and the table does not hold is a failed read.
void RecordIfMissing(const std::vector<dbsqlstorage::SettingsRecord>& rows,
                     std::vector<healthcommon::ErrorContext>& errors, const char* logLine, const char* description) {
    if (rows.empty()) {
        LogInfo(logLine);
        errors.emplace_back(DB_READ_FAILED, MEDIUM, description, DB_READ_DIAGNOSTIC);
    }
}

// Poco's null UUID in its text form counts as no id, just like an empty text. Nothing else about
// the format is checked.
bool IsUsableAgentId(const std::string& agentId) {
    return !agentId.empty() && agentId != Poco::UUID::null().toString();
}

}  // namespace

BackendConnectivityChecks::BackendConnectivityChecks(vagent::common::SqlStorage& storage,
                                                     const healthcommon::ToolConfig& config, const std::string& agentId,
                                                     const std::string& customerId, const std::string& activationId,
                                                     std::function<void()> doneCallback,
                                                     const std::vector<std::string>& environmentFiles)
    : ThreadedClass(THREAD_NAME, THREAD_START_WAIT_MS, THREAD_STOP_WARN_MS),
      agentId_(agentId),
      customerId_(customerId),
      activationId_(activationId),
      storage_(storage),
      config_(config),
      doneCallback_(std::move(doneCallback)),
      keyStore_(std::make_unique<util::KeyStore>()) {
    LogInfo("Loading the .db file");
    // LoadDB comes first because FetchProxyDetails looks up proxies for the webServiceUrl_ it
    // stores. The environment files come before that lookup so that their variables are already
    // set when it runs.
    LoadDB();
    LogInfo("Completed with the loading of .db file");
    LogInfo("Loading the proxy related env/sysconf file");
    LoadProxyEnvConfiguration(environmentFiles);
    LogInfo("Done Loading the proxy related env/sysconf file");
    LogInfo("Checking and fetching the proxy details");
    FetchProxyDetails();
    LogInfo("Completed with the proxy details");
}

BackendConnectivityChecks::~BackendConnectivityChecks() {
    // Stops the thread while this class's members still exist. Left to the base destructor, the
    // stop would come after errors_, keyStore_ and the rest were destroyed, with Execute possibly
    // still using them.
    Stop();
}

void BackendConnectivityChecks::OnStart() {}

void BackendConnectivityChecks::Execute() {
    // A shutdown seen here ends the thread without doneCallback_, so whoever waits must also watch
    // its own stop condition.
    if (IsShuttingDown()) {
        return;
    }
    // Whatever ends the probe, the run waiting for it must hear of it.
    try {
        CheckBackendConnectivity();
    } catch (const std::exception& error) {
        LogError("Failed to post status: ", ", Exception: ", healthcommon::ExceptionText(error));
        errors_.emplace_back(BACKEND_CONNECTION_FAILED, MEDIUM, POST_FAILED_DESCRIPTION,
                             healthcommon::ExceptionText(error));
    } catch (...) {
        LogError("Failed to post status: ", ", Exception: ", "unknown exception");
        errors_.emplace_back(BACKEND_CONNECTION_FAILED, MEDIUM, POST_FAILED_DESCRIPTION, "unknown exception");
    }
    // Called last, after the final write to errors_, and outside the try block, so an exception
    // from the callback itself is not caught here.
    doneCallback_();
}

// Each missing setting adds its own error record and loading goes on, so one gap does not hide
// another and the member keeps its default. Exceptions from the reads are not caught and end the
// construction.
void BackendConnectivityChecks::LoadDB() {
    const auto direct = ReadSetting(storage_, settings::DIRECT_CONNECTION);
    RecordIfMissing(direct, errors_, "could not retrive direct connection setting",
                    "could not retrive direct connection setting ");
    if (const auto value = LastValue(direct)) {
        // Only the exact text "1" turns the direct connection on; "true" or " 1" leaves it off.
        directConnectionEnabled_ = *value == "1";
    }
    const auto proxyOrder = ReadSetting(storage_, settings::PROXY_ORDER);
    RecordIfMissing(proxyOrder, errors_, "could not retrive proxy order settings",
                    "could not retrive proxy order setting ");
    if (const auto value = LastValue(proxyOrder)) {
        proxyOrder_ = *value;
    }
    const auto webService = ReadSettingGroup(storage_, settings::WEB_SERVICE_GROUP);
    RecordIfMissing(webService, errors_, "could not retrive url port info settings",
                    "could not retrive url port info setting ");
    // Rows are applied in the order they were read, so of two rows with the same item the later
    // one wins.
    for (const auto& row : webService) {
        SetUrlDetails(static_cast<int>(row.GetItem()), row.GetValue());
    }
}

// Other items of the group are ignored and still return true. The probe posts to webServiceUrl_
// alone; the port and the secure flag are only kept for their getters.
bool BackendConnectivityChecks::SetUrlDetails(int item, const std::string& value) {
    switch (item) {
        case settings::WEB_SERVICE_URL_ITEM: webServiceUrl_ = value; break;
        case settings::WEB_SERVICE_PORT_ITEM: webServicePort_ = value; break;
        case settings::WEB_SERVICE_SECURE_ITEM: webServiceUseSecure_ = value; break;
        default: break;
    }
    return true;
}

// Collects the proxies for reporting only: the entries in proxies_ have their credentials hidden,
// and the probe builds its own ProxyManager to connect. Having no proxy is a success with an empty
// list.
bool BackendConnectivityChecks::FetchProxyDetails() {
    try {
        auto proxyManager = std::make_unique<ProxyManager>(true, true);
        std::unique_ptr<vagent::common::HttpProxy> proxy = proxyManager->GetProxy(webServiceUrl_);
        if (!proxy->HasProxy()) {
            return true;
        }
        // GetProxy is asked again until it returns an empty string, which ends the list. If a call
        // throws midway, the proxies gathered so far stay in proxies_ next to the fetch error.
        for (std::string next = proxy->GetProxy(); !next.empty(); next = proxy->GetProxy()) {
            // A proxy's password stays out of the log and the reports.
            const std::string shown = vagent::common::HttpProxy::HideCredentials(next);
            LogInfo("FetchedProxy: ", shown);
            proxies_.push_back(shown);
        }
        return true;
    } catch (const std::exception&) {
        errors_.emplace_back(PROXY_FETCH_FAILED, MEDIUM, "Failed to fetch proxy", "NetworkConnection:proxy Fetch");
        return false;
    }
}

std::string BackendConnectivityChecks::ResolveCaPath() const {
    std::string caPath;
    try {
        // The path is set only after the directory is found, so a missing directory or a failed
        // check both give an empty path to the service.
        if (Poco::File(config_.GetAgentCertDir()).exists()) {
            caPath = config_.GetAgentCertDir();
        }
    } catch (const Poco::Exception& error) {
        LogError("Cert File Exception: ", error.displayText());
    }
    return caPath;
}

std::shared_ptr<HttpService> BackendConnectivityChecks::CreateHttpService(std::unique_ptr<ProxyManager> proxyManager,
                                                                          const std::string& caPath) {
    auto service = std::make_shared<HttpService>(true, caPath, std::move(proxyManager), *keyStore_);
    // One lock covers both the check of the flag and the publishing of the service, so a cancel
    // cannot slip between them. If CancelRequests came first, the flag is seen here and the
    // service is stopped; if it comes later, it finds httpService_ set and stops it itself.
    std::lock_guard<std::mutex> lock(serviceMutex_);
    if (cancelRequested_) {
        service->Stop();
    }
    httpService_ = service;
    return service;
}

HttpHeaders BackendConnectivityChecks::BuildStatusHeaders() const {
    const std::string platform = util::GetCAPIPlatform();
    const std::string arch = util::GetCAPIArch();
    // The headers are built once per probe, so a second attempt carries the same correlation id as
    // the first.
    const std::string correlationId = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    // Hash of an empty byte vector, matching the empty body that RunAttempts posts. Posting a real
    // body would need its hash here.
    const std::string payloadHash = util::GenerateFNV1Hash(std::vector<unsigned char>());
    HttpHeaders headers;
    headers.emplace("Content-Type", "application/json");
    headers.emplace("Accept-Encoding", "lzma");
    headers.emplace("Expect", "");
    headers.emplace("V-PROTOVER", "1.0");
    headers.emplace("V-PROTOCLNTPLATFORM", platform);
    headers.emplace("V-PROTOTYPE", "CORE");
    headers.emplace("V-CUSTID", customerId_);
    headers.emplace("V-CLNTID", agentId_);
    headers.emplace("X-Correlation-Id", correlationId);
    headers.emplace("Content-Encoding", "lzma");
    headers.emplace("V-PAYLOADHASH", payloadHash);
    headers.emplace("V-PROTOCLNTARCH", arch);
    return headers;
}

// The return value tells whether the attempts ran to their end, not whether the backend accepted
// one; that is in connectionSucceeded_. An unusable agent id returns false without an error record
// and leaves the URL as loaded.
bool BackendConnectivityChecks::CheckBackendConnectivity() {
    LogInfo("Checking for the backend connectiity test");
    if (!IsUsableAgentId(agentId_)) {
        LogInfo("agentID is either empty or null");
        return false;
    }

    // Changes the member itself, so the probe may run only once per object: a second call would
    // turn "/status" into "/status/status".
    webServiceUrl_ += STATUS_PATH;
    auto proxyManager = std::make_unique<ProxyManager>(true, directConnectionEnabled_);
    const std::unique_ptr<vagent::common::HttpProxy> urlProxy = proxyManager->GetProxy(webServiceUrl_);
    // The ids go into the key store before the service that signs with it is created.
    keyStore_->UpdateKeyStoreHmac(agentId_, activationId_, customerId_);
    const std::string caPath = ResolveCaPath();
    const std::shared_ptr<HttpService> service = CreateHttpService(std::move(proxyManager), caPath);
    const HttpHeaders headers = BuildStatusHeaders();

    try {
        service->Start();
        RunAttempts(*service, headers);
    } catch (const HttpException& error) {
        LogError("Failed to post status: ", ", Exception: ", error.what());
        errors_.emplace_back(BACKEND_CONNECTION_FAILED, MEDIUM, POST_FAILED_DESCRIPTION, POST_FAILED_DIAGNOSTIC);
        return false;
    }
    service->Stop();
    LogInfo("Completed with the backend connectivity test.");
    return true;
}

void BackendConnectivityChecks::RunAttempts(HttpService& service, const HttpHeaders& headers) {
    bool firstAttempt = true;
    while (!connectionSucceeded_) {
        LogInfo("attempting connection with HMAC flow for AHS:", IsHmacFlowForAhsActive() ? "TRUE" : "FALSE");
        std::shared_ptr<vagent::common::HttpRequest> request =
            service.Post(webServiceUrl_, headers, std::vector<unsigned char>(),
                         std::vector<std::unique_ptr<vagent::common::HttpInterceptor>>(), 0,
                         std::function<void(const vagent::common::HttpRequest&)>(),
                         static_cast<util::KeyStore::ModuleIdentifier>(2), 0);
        ProcessResponse(request->GetResponse());
        if (!connectionSucceeded_) {
            // An attempt refused by HTTP status alone has curl code 0, so this record then reads
            // "CURLCode : 0". It follows the record ProcessResponse has just added, which makes
            // two records per failed attempt.
            const long curlCode = request->GetCurlCode();
            const std::string description = "CURLCode : " + std::to_string(curlCode);
            const std::string curlText = curl_easy_strerror(static_cast<CURLcode>(curlCode));
            errors_.emplace_back(BACKEND_CONNECTION_FAILED, MEDIUM, description, "CurlMsg : " + curlText);
            LogError("Connection Failed with ", description);
            LogError("Connection Failed with CurlMsg : ", curlText);
            LogAttempt(*request);
        }
        request.reset();
        // A second attempt is made only when the first failed and the HMAC flow is inactive at
        // this point. With the flow active, one failure ends the loop with two records; with it
        // inactive, a second failure ends it with four.
        if (!firstAttempt || IsHmacFlowForAhsActive()) {
            break;
        }
        firstAttempt = false;
    }
}

// Both codes are overwritten on each attempt, so they describe the last one. Records of a failed
// first attempt stay in errors_ even when the second succeeds, so a non-empty list does not mean
// that the connection failed.
void BackendConnectivityChecks::ProcessResponse(const vagent::common::HttpResponse& response) {
    const long status = response.GetHttpStatusCode();
    const int code = vagent::common::ConvertHttpResponseToErrorCode(status);
    httpErrorCode_ = status;
    vexlorErrorCode_ = code;
    if (code != 0) {
        errors_.emplace_back(BACKEND_CONNECTION_FAILED, MEDIUM, "Failed to upload CORE status payload",
                             "Follow article : " + GetNetworkSupportArticleUrl() + " for network releated issues");
        LogError("Failed to upload CORE status payload ", code);
        return;
    }
    LogInfo(" CORE status payload uploaded successfully.");
    LogTrace("Got response code: ", status, ". Removing delay interval.");
    responsePayload_ = PAYLOAD_UPLOADED;
    // Ends the loop in RunAttempts.
    connectionSucceeded_ = true;
}

// The flag is never cleared, so a cancel holds for the rest of the object's life, also when no
// service exists yet.
void BackendConnectivityChecks::CancelRequests() const {
    std::shared_ptr<HttpService> service;
    {
        std::lock_guard<std::mutex> lock(serviceMutex_);
        cancelRequested_ = true;
        // Copying the pointer keeps the service alive while Stop() runs outside the lock, so the
        // probe thread is not held up at serviceMutex_ by a slow stop.
        service = httpService_;
    }
    if (!service) {
        return;
    }
    try {
        service->Stop();
    } catch (const HttpException& error) {
        LogError("Failed to Cancel HttpService: ", ", Exception: ", error.what());
    }
}

}  // namespace localhealthcheck::connectivity
