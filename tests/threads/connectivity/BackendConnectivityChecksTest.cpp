#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connectivity/BackendConnectivityChecks.h"
#include "connectivity/HmacFlow.h"
#include "connectivity/NetworkSupportArticle.h"
#include "dbsqlstorage/ConfigDb.h"
#include "support/ConfigDbBuilder.h"
#include "support/LogCapture.h"
#include "support/LoopbackServers.h"
#include "support/ProxyFreeEnvironment.h"
#include "support/ScratchDir.h"
#include "util/UrlUpdater.h"
#include "vagent/common/HttpResponse.h"
#include "vagent/common/SqlStorage.h"

using localhealthcheck::connectivity::BackendConnectivityChecks;
using localhealthcheck::connectivity::GetNetworkSupportArticleUrl;
using localhealthcheck::connectivity::IsHmacFlowForAhsActive;
using localhealthcheck::dbsqlstorage::OpenConfigDb;
using localhealthcheck::healthcommon::ErrorContext;
using localhealthcheck::healthcommon::ToolConfig;
using testsupport::BackendOptions;
using testsupport::GetLoopbackPki;
using testsupport::LoopbackBackend;
using testsupport::ScopedEnv;

namespace {

const char* const AGENT_ID = "4f1c2d3e-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
const char* const CUSTOMER_ID = "cust-7788";
const char* const ACTIVATION_ID = "act-1122";
const char* const NIL_UUID = "00000000-0000-0000-0000-000000000000";
// The probes here read no system environment file: the host's proxy set-up stays out.
const std::vector<std::string> NO_ENVIRONMENT_FILES;

struct Setting {
    int group;
    int item;
    std::string value;
};

// Records the probe's completion the way the run does: a flag and a condition variable.
class Completion {
public:
    std::function<void()> Callback() {
        return [this] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++calls_;
            }
            condition_.notify_all();
        };
    }
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return condition_.wait_for(lock, limit, [this] { return calls_ > 0; });
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    int calls_ = 0;
};

// Starts the probe, waits for its callback like the run does, then stops it.
void RunToCompletion(BackendConnectivityChecks& probe, Completion& completion) {
    ASSERT_TRUE(probe.Start());
    ASSERT_TRUE(completion.WaitFor(std::chrono::seconds(30)));
    probe.Stop();
    EXPECT_EQ(completion.Calls(), 1);
}

using ErrorTexts = std::vector<std::pair<std::string, std::string>>;

ErrorTexts Texts(const std::vector<ErrorContext>& errors) {
    ErrorTexts texts;
    for (const ErrorContext& error : errors) {
        texts.emplace_back(error.GetErrorDescription(), error.GetDiagnosticChecks());
    }
    return texts;
}

const std::pair<std::string, std::string> UPLOAD_FAILED = {
    "Failed to upload CORE status payload",
    "Follow article : " + GetNetworkSupportArticleUrl() + " for network releated issues"};
const std::pair<std::string, std::string> CURL_OK_RECORD = {"CURLCode : 0", "CurlMsg : No error"};
const std::pair<std::string, std::string> POST_EXCEPTION = {"Failed to post status:  Exception: ",
                                                            "NetworkConnection:backend connectivity"};

class BackendConnectivityChecksTest : public ::testing::Test {
protected:
    BackendConnectivityChecksTest() { config_.SetAgentCertDir(GetLoopbackPki().caFile); }
    ~BackendConnectivityChecksTest() override { util::UrlUpdater::getInstance().SetFlowHmacSupportMap(savedFlows_); }

    void SetAhsFlow(bool hmac) { util::UrlUpdater::getInstance().SetFlowHmacSupportMap({{5, {hmac, "AHS"}}}); }

    void WriteSettings(const std::vector<Setting>& settings) {
        testsupport::ConfigDbBuilder builder(dir_.Sub("Config.db"));
        for (const Setting& setting : settings) {
            builder.AddSetting(setting.group, setting.item, setting.value);
        }
        builder.Close();
        storage_ = OpenConfigDb(dir_.Path());
    }

    // Settings of a reachable backend at url with the direct route allowed.
    void WriteBackendSettings(const std::string& url, const std::string& direct = "1") {
        WriteSettings({{2, 1, url}, {2, 2, "1"}, {2, 3, "0"}, {4, 120, "DIRECT"}, {4, 123, direct}});
    }

    std::unique_ptr<BackendConnectivityChecks> MakeProbe(const std::string& agentId = AGENT_ID) {
        return std::make_unique<BackendConnectivityChecks>(*storage_, config_, agentId, CUSTOMER_ID, ACTIVATION_ID,
                                                           completion_.Callback(), NO_ENVIRONMENT_FILES);
    }

    const std::map<int, util::FlowHmacSupport> savedFlows_ = util::UrlUpdater::getInstance().GetFlowHmacSupportMap();
    testsupport::ProxyFreeEnvironment proxyFree_;
    testsupport::ScratchDir dir_;
    ToolConfig config_;
    std::unique_ptr<vagent::common::SqlStorage> storage_;
    Completion completion_;
};

TEST_F(BackendConnectivityChecksTest, ConnectionSettingsAreLoadedAtConstruction) {
    struct Case {
        const char* name;
        std::vector<Setting> settings;
        std::string url, port, secure, order;
        bool direct;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"all present",
         {{2, 1, "https://backend.example"},
          {2, 2, "443"},
          {2, 3, "1"},
          {2, 9, "ignored"},
          {4, 120, "PROXY,DIRECT"},
          {4, 123, "1"}},
         "https://backend.example",
         "443",
         "1",
         "PROXY,DIRECT",
         true,
         {}},
        {"none present",
         {{1, 3, AGENT_ID}},
         "",
         "",
         "",
         "",
         false,
         {"could not retrive direct connection setting ", "could not retrive proxy order setting ",
          "could not retrive url port info setting "}},
        {"direct with a trailing blank is off", {{2, 9, "x"}, {4, 120, ""}, {4, 123, "1 "}}, "", "", "", "", false, {}},
        {"last direct row decides (off)",
         {{2, 1, "u"}, {4, 120, "a"}, {4, 123, "1"}, {4, 123, "0"}},
         "u",
         "",
         "",
         "a",
         false,
         {}},
        {"last rows decide (on)",
         {{2, 1, "first"}, {2, 1, "second"}, {4, 120, "a"}, {4, 120, "b"}, {4, 123, "0"}, {4, 123, "1"}},
         "second",
         "",
         "",
         "b",
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.settings);
        auto probe = MakeProbe();
        EXPECT_EQ(probe->GetWebServiceURL(), c.url);
        EXPECT_EQ(probe->GetWebServicePort(), c.port);
        EXPECT_EQ(probe->GetWebServiceUseSecure(), c.secure);
        EXPECT_EQ(probe->GetProxyOrder(), c.order);
        EXPECT_EQ(probe->GetDirectConnectionEnabled(), c.direct);
        std::vector<std::string> descriptions;
        for (const ErrorContext& error : probe->GetErrorMsgs()) {
            descriptions.push_back(error.GetErrorDescription());
            EXPECT_EQ(error.GetErrorCode(), localhealthcheck::healthcommon::DB_READ_FAILED);
            EXPECT_EQ(error.GetSeverity(), localhealthcheck::healthcommon::MEDIUM);
            EXPECT_EQ(error.GetDiagnosticChecks(), "BackendConnectivityChecks:DB read failed");
        }
        EXPECT_EQ(descriptions, c.errors);
        EXPECT_EQ(probe->GetReponsePayload(), "connection failed");
        EXPECT_FALSE(probe->IsConnectionSucceed());
    }
}

TEST_F(BackendConnectivityChecksTest, ProxiesComeFromTheEnvironmentFilesItIsGiven) {
    WriteBackendSettings("https://backend.example");
    const std::vector<std::string> files = {
        dir_.WriteFile("environment", "https_proxy=http://first.corp:1\nvexlor_https_proxy=v.corp:3\n"),
        dir_.Sub("missing"),
        dir_.WriteFile("default", "https_proxy=http://second.corp:2\n"),
    };
    BackendConnectivityChecks probe(*storage_, config_, AGENT_ID, CUSTOMER_ID, ACTIVATION_ID, completion_.Callback(),
                                    files);
    EXPECT_EQ(probe.GetProxies(), (std::vector<std::string>{"http://v.corp:3", "http://second.corp:2"}));
}

TEST_F(BackendConnectivityChecksTest, ProxiesForTheUrlAreListedWithoutTheirPasswords) {
    WriteBackendSettings("https://backend.example");
    ScopedEnv proxy("https_proxy", "http://user:secret@proxy.corp:3128");
    ScopedEnv tlsProxy("vexlor_https_tls_proxy", "tls.corp:443");
    testsupport::LogCapture log;
    auto probe = MakeProbe();
    const std::vector<std::string> expected = {"https://tls.corp:443", "http://user:****@proxy.corp:3128"};
    EXPECT_EQ(probe->GetProxies(), expected);
    EXPECT_TRUE(probe->ProxyUsed());
    EXPECT_TRUE(log.Contains("FetchedProxy: http://user:****@proxy.corp:3128"));
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

TEST_F(BackendConnectivityChecksTest, MalformedUrlFailsTheProxyLookupAndEndsTheProbeWithARecord) {
    WriteBackendSettings("https://[broken");
    auto probe = MakeProbe();
    ASSERT_EQ(probe->GetErrorMsgs().size(), 1U);
    EXPECT_EQ(probe->GetErrorMsgs()[0].GetErrorCode(), localhealthcheck::healthcommon::PROXY_FETCH_FAILED);
    EXPECT_EQ(Texts(probe->GetErrorMsgs())[0],
              std::make_pair(std::string("Failed to fetch proxy"), std::string("NetworkConnection:proxy Fetch")));
    EXPECT_FALSE(probe->ProxyUsed());

    // On the probe thread the same URL raises a non-HTTP exception: recorded, and the
    // completion callback still runs.
    RunToCompletion(*probe, completion_);
    ASSERT_EQ(probe->GetErrorMsgs().size(), 2U);
    EXPECT_EQ(probe->GetErrorMsgs()[1].GetErrorCode(), localhealthcheck::healthcommon::BACKEND_CONNECTION_FAILED);
    EXPECT_EQ(probe->GetErrorMsgs()[1].GetErrorDescription(), "Failed to post status:  Exception: ");
    EXPECT_FALSE(probe->GetErrorMsgs()[1].GetDiagnosticChecks().empty());
    EXPECT_NE(probe->GetErrorMsgs()[1].GetDiagnosticChecks(), "NetworkConnection:backend connectivity");
}

TEST_F(BackendConnectivityChecksTest, SuccessOnTheFirstAttemptSendsTheAgentsOwnSignedStatusRequest) {
    SetAhsFlow(false);  // even with a second attempt allowed, a success ends the probe
    BackendOptions options;
    options.hmacIds = std::string(AGENT_ID) + "," + ACTIVATION_ID + "," + CUSTOMER_ID;
    LoopbackBackend backend(options);
    WriteBackendSettings(backend.Url());
    auto probe = MakeProbe();
    RunToCompletion(*probe, completion_);

    EXPECT_TRUE(probe->IsConnectionSucceed());
    EXPECT_EQ(probe->GetReponsePayload(), "upload successful");
    EXPECT_EQ(probe->GetHttpErrorCode(), 200);
    EXPECT_EQ(probe->GetVexlorErrorCode(), 0);
    EXPECT_TRUE(probe->GetErrorMsgs().empty());
    EXPECT_EQ(probe->GetWebServiceURL(), backend.Url("/status"));

    const auto requests = backend.Requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& seen = requests[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/status");
    EXPECT_EQ(seen.signature, "valid");
    const std::pair<const char*, std::string> expectedHeaders[] = {
        {"Content-Type", "application/json"},
        {"Accept-Encoding", "lzma"},
        {"V-PROTOVER", "1.0"},
        {"V-PROTOCLNTPLATFORM", "MACOSX"},
        {"V-PROTOTYPE", "CORE"},
        {"V-CUSTID", CUSTOMER_ID},
        {"V-CLNTID", AGENT_ID},
        {"Content-Encoding", "lzma"},
        {"V-PAYLOADHASH", "cbf29ce484222325"},
        {"V-PROTOCLNTARCH", "x64"},
        {"Content-Length", "0"},
        {"V-SIGNATURE-ALG", "HMAC-SHA256-V1"},
    };
    for (const auto& [name, value] : expectedHeaders) {
        EXPECT_EQ(seen.Header(name), value) << name;
    }
    EXPECT_FALSE(seen.HasHeader("Expect"));
    EXPECT_EQ(seen.Header("X-Correlation-Id").size(), 36U);
    EXPECT_EQ(seen.Header("X-Correlation-Id")[14], '4');  // a random (version 4) UUID
}

TEST_F(BackendConnectivityChecksTest, FailedAnswerIsRetriedOnlyWhenTheHmacFlowIsInactive) {
    struct Case {
        const char* name;
        bool flowKnown;
        bool flowActive;
        std::string statuses;
        std::size_t requests;
        bool succeeded;
        long httpCode;
        std::vector<std::pair<std::string, std::string>> errors;
    };
    const Case cases[] = {
        {"flow unknown counts as active", false, false, "503,200", 1, false, 503, {UPLOAD_FAILED, CURL_OK_RECORD}},
        {"flow active", true, true, "401,200", 1, false, 401, {UPLOAD_FAILED, CURL_OK_RECORD}},
        {"flow inactive, second attempt succeeds",
         true,
         false,
         "503,200",
         2,
         true,
         200,
         {UPLOAD_FAILED, CURL_OK_RECORD}},
        {"flow inactive, both fail",
         true,
         false,
         "500,404",
         2,
         false,
         404,
         {UPLOAD_FAILED, CURL_OK_RECORD, UPLOAD_FAILED, CURL_OK_RECORD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.flowKnown) {
            SetAhsFlow(c.flowActive);
        } else {
            util::UrlUpdater::getInstance().SetFlowHmacSupportMap({});
        }
        BackendOptions options;
        options.statuses = c.statuses;
        LoopbackBackend backend(options);
        WriteBackendSettings(backend.Url());
        Completion completion;
        BackendConnectivityChecks probe(*storage_, config_, AGENT_ID, CUSTOMER_ID, ACTIVATION_ID, completion.Callback(),
                                        NO_ENVIRONMENT_FILES);
        RunToCompletion(probe, completion);

        EXPECT_EQ(probe.IsConnectionSucceed(), c.succeeded);
        EXPECT_EQ(probe.GetReponsePayload(), c.succeeded ? "upload successful" : "connection failed");
        EXPECT_EQ(probe.GetHttpErrorCode(), c.httpCode);
        EXPECT_EQ(Texts(probe.GetErrorMsgs()), c.errors);
        const auto requests = backend.Requests();
        ASSERT_EQ(requests.size(), c.requests);
        if (requests.size() == 2) {
            EXPECT_EQ(requests[0].Header("X-Correlation-Id"), requests[1].Header("X-Correlation-Id"));
            EXPECT_EQ(requests[0].Header("V-CLNTID"), requests[1].Header("V-CLNTID"));
        }
    }
}

TEST_F(BackendConnectivityChecksTest, TwoProbesCarryDifferentCorrelationIds) {
    LoopbackBackend backend;
    WriteBackendSettings(backend.Url());
    for (int run = 0; run < 2; ++run) {
        Completion completion;
        BackendConnectivityChecks probe(*storage_, config_, AGENT_ID, CUSTOMER_ID, ACTIVATION_ID, completion.Callback(),
                                        NO_ENVIRONMENT_FILES);
        RunToCompletion(probe, completion);
    }
    const auto requests = backend.Requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_NE(requests[0].Header("X-Correlation-Id"), requests[1].Header("X-Correlation-Id"));
}

TEST_F(BackendConnectivityChecksTest, UnusableAgentIdMakesNoRequestAndKeepsTheUrl) {
    LoopbackBackend backend;
    WriteBackendSettings(backend.Url());
    for (const char* agentId : {"", NIL_UUID}) {
        SCOPED_TRACE(std::string("agent id '") + agentId + "'");
        Completion completion;
        testsupport::LogCapture log;
        BackendConnectivityChecks probe(*storage_, config_, agentId, CUSTOMER_ID, ACTIVATION_ID, completion.Callback(),
                                        NO_ENVIRONMENT_FILES);
        RunToCompletion(probe, completion);
        EXPECT_EQ(probe.GetWebServiceURL(), backend.Url());
        EXPECT_TRUE(probe.GetErrorMsgs().empty());
        EXPECT_FALSE(probe.IsConnectionSucceed());
        EXPECT_EQ(probe.GetReponsePayload(), "connection failed");
        EXPECT_TRUE(log.Contains("agentID is either empty or null"));
    }
    EXPECT_TRUE(backend.Requests().empty());
}

TEST_F(BackendConnectivityChecksTest, TransportFailuresAreRecordedWithTheirCurlCodes) {
    struct Case {
        const char* name;
        std::string mode;
        bool untrustedServer;
        std::string caFile;
        std::vector<std::string> curlRecords;  // any of these
    };
    const auto& pki = GetLoopbackPki();
    const Case cases[] = {
        {"connection reset", "reset", false, pki.caFile, {"CURLCode : 56", "CURLCode : 52"}},
        {"certificate from another CA", "respond", true, pki.caFile, {"CURLCode : 60"}},
        {"agent CA file missing: system trust store", "respond", false, dir_.Sub("missing-ca.crt"), {"CURLCode : 60"}},
    };
    SetAhsFlow(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackendOptions options;
        options.mode = c.mode;
        if (c.untrustedServer) {
            options.cert = pki.otherCaCert;
            options.key = pki.otherCaKey;
        }
        LoopbackBackend backend(options);
        WriteBackendSettings(backend.Url());
        config_.SetAgentCertDir(c.caFile);
        Completion completion;
        BackendConnectivityChecks probe(*storage_, config_, AGENT_ID, CUSTOMER_ID, ACTIVATION_ID, completion.Callback(),
                                        NO_ENVIRONMENT_FILES);
        RunToCompletion(probe, completion);
        const auto errors = Texts(probe.GetErrorMsgs());
        ASSERT_EQ(errors.size(), 2U);
        EXPECT_EQ(errors[0], UPLOAD_FAILED);
        EXPECT_NE(std::find(c.curlRecords.begin(), c.curlRecords.end(), errors[1].first), c.curlRecords.end())
            << errors[1].first;
        EXPECT_EQ(errors[1].second.rfind("CurlMsg : ", 0), 0U);
        EXPECT_EQ(probe.GetHttpErrorCode(), 0);
        EXPECT_FALSE(probe.IsConnectionSucceed());
    }
}

struct DirectSettingCase {
    const char* name;
    std::vector<Setting> direct;  // the direct-connection rows stored
    ErrorTexts errors;
};

class WithoutAProxy : public BackendConnectivityChecksTest, public ::testing::WithParamInterface<DirectSettingCase> {};

TEST_P(WithoutAProxy, TheStatusGoesOutDirectlyAndTheSettingIsReportedAsStored) {
    LoopbackBackend backend;
    std::vector<Setting> settings = {{2, 1, backend.Url()}, {4, 120, "DIRECT"}};
    settings.insert(settings.end(), GetParam().direct.begin(), GetParam().direct.end());
    WriteSettings(settings);
    auto probe = MakeProbe();
    RunToCompletion(*probe, completion_);
    EXPECT_TRUE(probe->IsConnectionSucceed());
    EXPECT_EQ(backend.Requests().size(), 1U);
    EXPECT_FALSE(probe->GetDirectConnectionEnabled());
    EXPECT_FALSE(probe->ProxyUsed());
    EXPECT_EQ(Texts(probe->GetErrorMsgs()), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(DirectSetting, WithoutAProxy,
                         ::testing::Values(DirectSettingCase{"off", {{4, 123, "0"}}, {}},
                                           DirectSettingCase{"missing",
                                                             {},
                                                             {{"could not retrive direct connection setting ",
                                                               "BackendConnectivityChecks:DB read failed"}}},
                                           DirectSettingCase{"not_exactly_1", {{4, 123, "true"}}, {}}),
                         [](const ::testing::TestParamInfo<DirectSettingCase>& tested) {
                             return std::string(tested.param.name);
                         });

TEST_F(BackendConnectivityChecksTest, TrailingSlashInTheStoredUrlGivesADoubleSlash) {
    LoopbackBackend backend;
    WriteBackendSettings(backend.Url("/"));
    auto probe = MakeProbe();
    RunToCompletion(*probe, completion_);
    EXPECT_EQ(probe->GetWebServiceURL(), backend.Url("//status"));
    ASSERT_EQ(backend.Requests().size(), 1U);
    EXPECT_EQ(backend.Requests()[0].path, "//status");
}

TEST_F(BackendConnectivityChecksTest, CancelWhileTheBackendHangsEndsTheProbePromptly) {
    struct Case {
        const char* name;
        bool flowActive;
        std::vector<std::pair<std::string, std::string>> errors;
    };
    const std::pair<std::string, std::string> aborted = {"CURLCode : 42",
                                                         "CurlMsg : Operation was aborted by an application callback"};
    const Case cases[] = {
        {"one attempt", true, {UPLOAD_FAILED, aborted}},
        {"second attempt refused by the stopped service", false, {UPLOAD_FAILED, aborted, POST_EXCEPTION}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetAhsFlow(c.flowActive);
        BackendOptions options;
        options.mode = "hang";
        LoopbackBackend backend(options);
        WriteBackendSettings(backend.Url());
        Completion completion;
        BackendConnectivityChecks probe(*storage_, config_, AGENT_ID, CUSTOMER_ID, ACTIVATION_ID, completion.Callback(),
                                        NO_ENVIRONMENT_FILES);
        ASSERT_TRUE(probe.Start());
        ASSERT_EQ(backend.WaitForRequests(1, std::chrono::seconds(10)).size(), 1U);

        const auto cancelAt = std::chrono::steady_clock::now();
        probe.CancelRequests();
        ASSERT_TRUE(completion.WaitFor(std::chrono::seconds(5)));
        // Promptly: well within the request's own 30-second limit, even on a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - cancelAt, std::chrono::seconds(3));
        probe.Stop();
        EXPECT_EQ(Texts(probe.GetErrorMsgs()), c.errors);
        EXPECT_EQ(backend.Requests().size(), 1U);
    }
}

TEST_F(BackendConnectivityChecksTest, CancelBeforeTheServiceExistsStillStopsTheRequest) {
    LoopbackBackend backend;
    WriteBackendSettings(backend.Url());
    auto probe = MakeProbe();
    probe->CancelRequests();  // nothing to stop yet: remembered for the service to come
    RunToCompletion(*probe, completion_);
    EXPECT_EQ(Texts(probe->GetErrorMsgs()), ErrorTexts{POST_EXCEPTION});
    EXPECT_TRUE(backend.Requests().empty());
}

TEST_F(BackendConnectivityChecksTest, ProcessResponseMapsTheStatus) {
    WriteBackendSettings("https://backend.example");
    auto probe = MakeProbe();
    probe->ProcessResponse(vagent::common::HttpResponse(503, ""));
    EXPECT_EQ(probe->GetHttpErrorCode(), 503);
    EXPECT_NE(probe->GetVexlorErrorCode(), 0);
    EXPECT_FALSE(probe->IsConnectionSucceed());
    probe->ProcessResponse(vagent::common::HttpResponse(204, ""));
    EXPECT_EQ(probe->GetHttpErrorCode(), 204);
    EXPECT_EQ(probe->GetVexlorErrorCode(), 0);
    EXPECT_TRUE(probe->IsConnectionSucceed());
    EXPECT_EQ(probe->GetReponsePayload(), "upload successful");
    probe->ProcessResponse(vagent::common::HttpResponse(500, ""));  // a success is not undone
    EXPECT_TRUE(probe->IsConnectionSucceed());
    EXPECT_EQ(Texts(probe->GetErrorMsgs()), (ErrorTexts{UPLOAD_FAILED, UPLOAD_FAILED}));
}

TEST(HmacFlowTest, AhsFlowIsActiveUnlessTheTableSaysOtherwise) {
    util::UrlUpdater& updater = util::UrlUpdater::getInstance();
    const auto saved = updater.GetFlowHmacSupportMap();
    const std::pair<std::map<int, util::FlowHmacSupport>, bool> cases[] = {
        {{}, true},
        {{{4, {false, "other"}}}, true},
        {{{5, {false, "AHS"}}}, false},
        {{{5, {true, "AHS"}}}, true},
    };
    for (const auto& [flows, active] : cases) {
        updater.SetFlowHmacSupportMap(flows);
        EXPECT_EQ(IsHmacFlowForAhsActive(), active) << flows.size() << " flows";
    }
    updater.SetFlowHmacSupportMap(saved);
}

}  // namespace
