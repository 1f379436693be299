/*
 * Runs the HTTP service against loopback servers over real sockets and compares curl's result
 * code, the HTTP status, the route taken and what the servers recorded. The fixture gives each
 * test its own key store and keeps the host's proxy variables out; MakeService returns a started
 * service, and PostTo runs one request to its end. The servers' own records tell a request that
 * was refused early from one that was sent and then failed. Proxy tests set https_proxy before
 * they make the service, and an empty route in the result means a direct connection.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/FileContent.h"
#include "support/LoopbackServers.h"
#include "support/ProxyFreeEnvironment.h"
#include "support/ScratchDir.h"
#include "util/KeyStore.h"
#include "vagent/common/HttpErrorCode.h"
#include "vagent/common/HttpException.h"
#include "vagent/common/HttpService.h"

using namespace vagent::common;
using testsupport::BackendOptions;
using testsupport::ConnectProxy;
using testsupport::GetLoopbackPki;
using testsupport::LoopbackBackend;
using testsupport::ScopedEnv;

namespace {

using Clock = std::chrono::steady_clock;

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Keeps the proxy variables of the host out of the way of every test here.
class HttpServiceTest : public ::testing::Test {
protected:
    // Returns the service already started, since Post throws on one that is not. allowDirect
    // decides whether a direct connection may follow a proxy that failed; it doesn't matter when
    // no proxy applies.
    std::unique_ptr<HttpService> MakeService(const std::string& caFile, bool allowDirect = true,
                                             bool useEnvironmentProxies = true) {
        // The leading true limits the service to https, which the test with a plain http address
        // relies on.
        auto service = std::make_unique<HttpService>(
            true, caFile, std::make_unique<ProxyManager>(useEnvironmentProxies, allowDirect), keyStore_);
        service->Start();
        return service;
    }

    // Returns after the transfer has ended, so callers can read the result code and the response
    // at once. With a totalTimeoutMs of 0 the test sets no limit of its own.
    std::shared_ptr<HttpRequest> PostTo(HttpService& service, const std::string& url, HttpHeaders headers = {},
                                        long totalTimeoutMs = 0,
                                        util::KeyStore::ModuleIdentifier module = util::KeyStore::MODULE_NONE) {
        return service.Post(url, std::move(headers), {}, {}, totalTimeoutMs, {}, module, 0);
    }

    // Lives longer than the services, which are locals or temporaries of the test bodies.
    util::KeyStore keyStore_;
    testsupport::ProxyFreeEnvironment proxyFree_;
};

// The certificate the backend presents: one from the CA that the service is given, one from a CA
// it doesn't know, or one made out to another host.
enum class ServerCert { Trusted, OtherCa, WrongHost };

struct TransferCase {
    const char* name;
    std::string mode;
    std::string statuses;
    ServerCert cert;
    bool missingCaFile;
    long totalTimeoutMs;
    // A list, because a reset connection can surface as a receive error or as an empty answer,
    // depending on when curl notices it.
    std::vector<long> acceptedCurlCodes;
    // 0 stands for a transfer that failed, even if the backend had begun to answer, as with the
    // endless body.
    long status;
    // 0 where the certificate check or the CA file stops the connection before any HTTP is sent; 1
    // where the request arrived and the trouble came afterwards.
    std::size_t requestsSeen;
};

TEST_F(HttpServiceTest, EachKindOfBackendAnswerEndsWithItsTransferResult) {
    const TransferCase cases[] = {
        {"200", "respond", "200", ServerCert::Trusted, false, 0, {CURLE_OK}, 200, 1},
        {"404 is an answer, not a transfer error", "respond", "404", ServerCert::Trusted, false, 0, {CURLE_OK}, 404, 1},
        {"503", "respond", "503", ServerCert::Trusted, false, 0, {CURLE_OK}, 503, 1},
        {"connection reset",
         "reset",
         "200",
         ServerCert::Trusted,
         false,
         0,
         {CURLE_RECV_ERROR, CURLE_GOT_NOTHING},
         0,
         1},
        {"certificate from another CA",
         "respond",
         "200",
         ServerCert::OtherCa,
         false,
         0,
         {CURLE_PEER_FAILED_VERIFICATION},
         0,
         0},
        {"certificate for another host",
         "respond",
         "200",
         ServerCert::WrongHost,
         false,
         0,
         {CURLE_PEER_FAILED_VERIFICATION},
         0,
         0},
        {"CA file missing", "respond", "200", ServerCert::Trusted, true, 0, {CURLE_SSL_CACERT_BADFILE}, 0, 0},
        {"backend hangs: total time limit",
         "hang",
         "200",
         ServerCert::Trusted,
         false,
         700,
         {CURLE_OPERATION_TIMEDOUT},
         0,
         1},
        {"endless body: size cap", "huge", "200", ServerCert::Trusted, false, 0, {CURLE_WRITE_ERROR}, 0, 1},
    };
    const auto& pki = GetLoopbackPki();
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(c.name);
        BackendOptions options;
        options.mode = c.mode;
        options.statuses = c.statuses;
        // The trusted case has no branch, as the options' defaults already serve it.
        if (c.cert == ServerCert::OtherCa) {
            options.cert = pki.otherCaCert;
            options.key = pki.otherCaKey;
        } else if (c.cert == ServerCert::WrongHost) {
            options.cert = pki.wrongHostCert;
            options.key = pki.wrongHostKey;
        }
        LoopbackBackend backend(options);
        auto service = MakeService(c.missingCaFile ? std::string("/nonexistent/ca.pem") : pki.caFile);

        const Clock::time_point start = Clock::now();
        auto request = PostTo(*service, backend.Url("/status"), {}, c.totalTimeoutMs);

        EXPECT_NE(std::find(c.acceptedCurlCodes.begin(), c.acceptedCurlCodes.end(), request->GetCurlCode()),
                  c.acceptedCurlCodes.end())
            << "CURLcode " << request->GetCurlCode();
        EXPECT_EQ(request->GetResponse().GetHttpStatusCode(), c.status);
        // Matters most for the endless body: what was kept up to the abort must not exceed the cap
        // either.
        EXPECT_LE(request->GetResponse().GetBody().size(), HttpService::MAX_RESPONSE_BODY_BYTES);
        EXPECT_EQ(backend.Requests().size(), c.requestsSeen);
        if (c.totalTimeoutMs > 0) {
            // The margin covers connection setup and slow machines: 700 ms of limit must end
            // within 2200 ms.
            EXPECT_LT(MillisecondsSince(start), c.totalTimeoutMs + 1500);
        }
    }
}

TEST_F(HttpServiceTest, OnlyARegularCaFileWithinTheBoundIsTrusted) {
    const auto& pki = GetLoopbackPki();
    testsupport::ScratchDir dir;
    // A link to a regular file is accepted, so the check must apply to what the link leads to, not
    // to the link itself.
    ASSERT_EQ(0, ::symlink(pki.caFile.c_str(), dir.Sub("link.pem").c_str()));
    // Opening a FIFO for reading normally blocks until a writer appears, and here none ever does.
    // A service that simply opened the file would hang.
    ASSERT_EQ(0, ::mkfifo(dir.Sub("fifo.pem").c_str(), 0600));
    // Reading this one never reaches an end, so a loader without a bound would go on filling
    // memory.
    ASSERT_EQ(0, ::symlink("/dev/zero", dir.Sub("zero.pem").c_str()));
    // The valid certificate comes first and only newlines follow, so the size alone is the reason
    // for refusal: the file exceeds the bound by the length of the certificate.
    dir.Write("big.pem", testsupport::ReadAll(pki.caFile) + std::string(HttpService::MAX_CA_FILE_BYTES, '\n'));
    const struct {
        const char* name;
        long curlCode;
        std::size_t requestsSeen;
    } cases[] = {
        {"link.pem", CURLE_OK, 1},
        {"fifo.pem", CURLE_SSL_CACERT_BADFILE, 0},
        {"zero.pem", CURLE_SSL_CACERT_BADFILE, 0},
        {"big.pem", CURLE_SSL_CACERT_BADFILE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackBackend backend(BackendOptions{});
        auto service = MakeService(dir.Sub(c.name));
        const Clock::time_point start = Clock::now();
        auto request = PostTo(*service, backend.Url("/status"));
        EXPECT_EQ(request->GetCurlCode(), c.curlCode);
        EXPECT_EQ(backend.Requests().size(), c.requestsSeen);
        // Turns a load that blocks for a while into a failure, even if it ends with the expected
        // code.
        EXPECT_LT(MillisecondsSince(start), 10000);
    }
}

TEST_F(HttpServiceTest, StopFromAnotherThreadEndsAHangingTransferPromptly) {
    BackendOptions options;
    options.mode = "hang";
    LoopbackBackend backend(options);
    auto service = MakeService(GetLoopbackPki().caFile);

    auto pending = std::async(std::launch::async, [&] { return PostTo(*service, backend.Url("/status")); });
    // Waits until the backend has the request, so that Stop meets a transfer in progress and not
    // one that has yet to begin.
    ASSERT_EQ(backend.WaitForRequests(1, std::chrono::seconds(10)).size(), 1U);

    const Clock::time_point stopAt = Clock::now();
    service->Stop();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(MillisecondsSince(stopAt), 3000);  // well within the transfer's own 30-second limit
    auto request = pending.get();
    // This is curl's code for a transfer ended by one of the client's own callbacks, which tells
    // the stop from a time limit or a lost connection.
    EXPECT_EQ(request->GetCurlCode(), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(request->GetResponse().GetHttpStatusCode(), 0);

    // A stopped service refuses new requests and can't be started again; the backend's count of 1
    // shows that the refused Post sent nothing.
    EXPECT_THROW(PostTo(*service, backend.Url("/status")), HttpException);
    EXPECT_THROW(service->Start(), HttpException);
    EXPECT_EQ(backend.Requests().size(), 1U);
}

TEST_F(HttpServiceTest, PostNeedsAStartedServiceAndStopIsFinal) {
    // Built by hand because MakeService would start it. The address is never contacted, since Post
    // throws first.
    HttpService service(true, GetLoopbackPki().caFile, std::make_unique<ProxyManager>(true, true), keyStore_);
    EXPECT_THROW(service.Post("https://127.0.0.1:1/status", {}, {}, {}, 0, {}, util::KeyStore::MODULE_NONE, 0),
                 HttpException);
    // Stop is called twice, and on a service that never ran: repeating it must do no harm, and it
    // still rules out a later Start.
    service.Stop();
    service.Stop();
    EXPECT_THROW(service.Start(), HttpException);
    EXPECT_TRUE(service.IsStopped());
}

TEST_F(HttpServiceTest, HeadersReachTheBackendAsGivenAndAnEmptyValueSuppressesTheHeader) {
    LoopbackBackend backend;
    auto service = MakeService(GetLoopbackPki().caFile);
    // The two V-TAG entries must arrive as two header lines, neither merged into one nor replaced
    // by the later value.
    HttpHeaders headers{{"Content-Type", "application/json"},
                        {"Expect", ""},
                        {"V-CUSTID", "cust-1"},
                        {"V-TAG", "first"},
                        {"V-TAG", "second"}};
    auto request = PostTo(*service, backend.Url("/status"), headers);
    ASSERT_EQ(request->GetCurlCode(), CURLE_OK);

    const auto requests = backend.Requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& seen = requests[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/status");
    EXPECT_EQ(seen.Header("Content-Type"), "application/json");
    EXPECT_EQ(seen.Header("V-CUSTID"), "cust-1");
    // The request is a POST without a body, and its length is still stated.
    EXPECT_EQ(seen.Header("Content-Length"), "0");
    // curl may add an Expect header by itself to some requests; the empty value given above must
    // keep it out, not send it blank.
    EXPECT_FALSE(seen.HasHeader("Expect"));
    int tags = 0;
    for (const auto& header : seen.headers) {
        // Counts over the full list, because a lookup by name gives only one value and couldn't
        // show a duplicate.
        tags += header.first == "V-TAG" ? 1 : 0;
    }
    EXPECT_EQ(tags, 2);
}

TEST_F(HttpServiceTest, HeaderThatCouldSplitTheRequestIsRefusedBeforeAnythingIsSent) {
    LoopbackBackend backend;
    auto service = MakeService(GetLoopbackPki().caFile);
    // A CR or LF would end the header line early: the first value would reach the backend as two
    // headers, the second of them X-Injected. A colon inside a name would move the point where the
    // value begins, and an empty name leaves no valid header at all.
    const std::pair<std::string, std::string> cases[] = {
        {"V-CUSTID", "cust\r\nX-Injected: 1"}, {"V-CUSTID", "cust\n"}, {"Bad\rName", "v"}, {"Bad:Name", "v"}, {"", "v"},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name + "=" + value);
        EXPECT_THROW(PostTo(*service, backend.Url("/status"), {{name, value}}), HttpException);
    }
    // The exception alone would not show that nothing went out, so the backend's record is checked
    // as well.
    EXPECT_TRUE(backend.Requests().empty());
}

TEST_F(HttpServiceTest, SignatureIsCheckedByTheBackendWithItsOwnImplementationOfTheScheme) {
    struct SigningCase {
        const char* name;
        // Agent, activation and customer id in the order that UpdateKeyStoreHmac takes them,
        // separated by commas.
        std::string backendIds;
        util::KeyStore::ModuleIdentifier module;
        std::string path;
        // The backend's verdict: valid if its own calculation agrees, invalid if it differs,
        // absent if the request came without a signature.
        std::string expected;
    };
    const SigningCase cases[] = {
        {"same identifiers", "agent-1,activation-1,customer-1", util::KeyStore::MODULE_AGENT_HEALTH, "/status",
         "valid"},
        {"path with query", "agent-1,activation-1,customer-1", util::KeyStore::MODULE_AGENT_HEALTH, "/status?x=1",
         "valid"},
        {"double slash kept", "agent-1,activation-1,customer-1", util::KeyStore::MODULE_AGENT_HEALTH, "//status",
         "valid"},
        {"backend knows another activation id", "agent-1,activation-2,customer-1", util::KeyStore::MODULE_AGENT_HEALTH,
         "/status", "invalid"},
        {"backend knows another agent id", "agent-2,activation-1,customer-1", util::KeyStore::MODULE_AGENT_HEALTH,
         "/status", "invalid"},
        {"unsigned module", "agent-1,activation-1,customer-1", util::KeyStore::MODULE_NONE, "/status", "absent"},
        {"module without a key", "agent-1,activation-1,customer-1", util::KeyStore::MODULE_CONFIGURATION, "/status",
         "absent"},
    };
    // The agent's side keeps these identifiers in all cases and only the backend's change. With
    // activation-2 on the backend, for example, the two calculations differ and the verdict must
    // be invalid.
    keyStore_.UpdateKeyStoreHmac("agent-1", "activation-1", "customer-1");
    for (const SigningCase& c : cases) {
        SCOPED_TRACE(c.name);
        BackendOptions options;
        options.hmacIds = c.backendIds;
        LoopbackBackend backend(options);
        auto service = MakeService(GetLoopbackPki().caFile);
        auto request = PostTo(*service, backend.Url(c.path), {}, 0, c.module);
        // The transfer succeeds for an invalid signature too; only the verdict in the recorded
        // request tells the cases apart.
        ASSERT_EQ(request->GetCurlCode(), CURLE_OK);
        const auto requests = backend.Requests();
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].signature, c.expected);
    }
}

TEST_F(HttpServiceTest, ProxyFromTheEnvironmentCarriesTheRequest) {
    LoopbackBackend backend;
    ConnectProxy proxy;
    ScopedEnv httpsProxy("https_proxy", proxy.Url().c_str());
    // With the direct route forbidden, a success can only have come through the proxy.
    auto service = MakeService(GetLoopbackPki().caFile, false);

    auto request = PostTo(*service, backend.Url("/status"));

    EXPECT_EQ(request->GetCurlCode(), CURLE_OK);
    EXPECT_EQ(request->GetRoute(), proxy.Url());
    // The proxy sees no more than the host and port of the tunnel it is asked to open; the request
    // itself travels inside to the backend.
    EXPECT_EQ(proxy.Targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(backend.Port())});
    EXPECT_EQ(backend.Requests().size(), 1U);
}

TEST_F(HttpServiceTest, DeadProxyFallsBackToTheDirectRouteOnlyWhenAllowed) {
    LoopbackBackend backend;
    // Nothing normally listens on port 1, so the connection is refused at once and no time limit
    // comes into play.
    ScopedEnv httpsProxy("https_proxy", "http://127.0.0.1:1");

    auto direct = PostTo(*MakeService(GetLoopbackPki().caFile, true), backend.Url("/status"));
    EXPECT_EQ(direct->GetCurlCode(), CURLE_OK);
    EXPECT_EQ(direct->GetRoute(), "");

    auto proxyOnly = PostTo(*MakeService(GetLoopbackPki().caFile, false), backend.Url("/status"));
    EXPECT_EQ(proxyOnly->GetCurlCode(), CURLE_COULDNT_CONNECT);
    // The route still names the proxy after a failure, so a caller can tell which way was tried
    // last.
    EXPECT_EQ(proxyOnly->GetRoute(), "http://127.0.0.1:1");
    // Only the first service reached the backend; the one without a direct route sent it nothing.
    EXPECT_EQ(backend.Requests().size(), 1U);
}

TEST_F(HttpServiceTest, ProxyThatRefusesTheTunnelFallsBackToTheDirectRouteOnlyWhenAllowed) {
    LoopbackBackend backend;
    // This proxy is reachable and answers, but refuses the tunnel, so the fallback can't depend on
    // connection errors alone.
    ConnectProxy proxy("407 Proxy Authentication Required");
    ScopedEnv httpsProxy("https_proxy", proxy.Url().c_str());

    auto direct = PostTo(*MakeService(GetLoopbackPki().caFile, true), backend.Url("/status"));
    EXPECT_EQ(direct->GetCurlCode(), CURLE_OK);
    EXPECT_EQ(direct->GetRoute(), "");

    auto proxyOnly = PostTo(*MakeService(GetLoopbackPki().caFile, false), backend.Url("/status"));
    EXPECT_NE(proxyOnly->GetCurlCode(), CURLE_OK);
    EXPECT_EQ(proxyOnly->GetRoute(), proxy.Url());
    // Both services asked the proxy first, which makes two tunnel requests, but only the one
    // allowed to go direct got through to the backend.
    EXPECT_EQ(proxy.Targets().size(), 2U);
    EXPECT_EQ(backend.Requests().size(), 1U);
}

// A TCP socket that no command started meanwhile inherits. Set apart from socket(), since
// not every system has SOCK_CLOEXEC.
int CloseOnExecSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        ::close(fd);
        // Gives the same -1 as a failed socket call, so callers have one value to check and no
        // descriptor is left open.
        return -1;
    }
    return fd;
}

// A proxy address on 127.0.0.1 that never opens a tunnel. Silent: connections are taken (by
// the kernel) and the tunnel request is never answered. Unreachable: the one place in the
// accept queue is taken at once, so that every later connection request is dropped unanswered.
class DeadProxyAddress {
public:
    explicit DeadProxyAddress(bool unreachable) {
        listener_ = CloseOnExecSocket();
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in the zeroed address is 0, which lets the kernel pick a free one; getsockname
        // then writes the chosen port back into the same structure.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, unreachable ? 0 : 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // A constructor can't return a result, so the failure is recorded for the running
            // test, and the object stays valid for its destructor with port 0.
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        port_ = ntohs(address.sin_port);
        if (unreachable) {
            filler_ = CloseOnExecSocket();
            // This connection is never accepted and stays open as long as the object lives, so it
            // keeps the only place in the queue occupied.
            EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&address), length), 0);
        }
    }
    ~DeadProxyAddress() {
        for (const int fd : {filler_, listener_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    // A copy would close the same descriptors a second time, by which point the numbers might
    // belong to other files.
    DeadProxyAddress(const DeadProxyAddress&) = delete;
    DeadProxyAddress& operator=(const DeadProxyAddress&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // -1 marks a socket that was not opened; the destructor skips it, as with the filler of a
    // silent proxy or after an early return.
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

TEST_F(HttpServiceTest, ProxyThatNeverOpensTheTunnelLeavesTheDirectRouteItsTime) {
    LoopbackBackend backend;
    // Two routes: the proxy's connect bound is half of the deadline, not the whole of it.
    const long totalMs = 10000;
    for (const bool unreachable : {false, true}) {
        const char* name = unreachable ? "unreachable proxy" : "silent proxy";
        DeadProxyAddress proxy(unreachable);
        ScopedEnv httpsProxy("https_proxy", proxy.Url().c_str());

        // Of the 10 s, the proxy may use about 5 to open its tunnel, which leaves about 5 for the
        // direct attempt. If it could use the whole deadline, the fallback would never get its
        // turn.
        auto direct = PostTo(*MakeService(GetLoopbackPki().caFile, true), backend.Url("/status"), {}, totalMs);
        EXPECT_EQ(direct->GetCurlCode(), CURLE_OK) << name;
        EXPECT_EQ(direct->GetRoute(), "") << name;

        auto proxyOnly = PostTo(*MakeService(GetLoopbackPki().caFile, false), backend.Url("/status"), {}, 2000);
        // With no other route the time runs out at the proxy, so the result is a timeout with the
        // proxy as the route, for both kinds of dead proxy.
        EXPECT_EQ(proxyOnly->GetCurlCode(), CURLE_OPERATION_TIMEDOUT) << name;
        EXPECT_EQ(proxyOnly->GetRoute(), proxy.Url()) << name;
    }
    // One direct request from each round; the two runs limited to the proxy never reached the
    // backend.
    EXPECT_EQ(backend.Requests().size(), 2U);
}

TEST_F(HttpServiceTest, WithoutAnApplicableProxyTheRequestGoesOutDirectlyWhateverTheFlag) {
    LoopbackBackend backend;
    // Proxies that would fail if they were tried: not read, or the host exempted from them.
    ScopedEnv httpsProxy("https_proxy", "http://127.0.0.1:1");
    struct Case {
        const char* name;
        bool useEnvironmentProxies;
        const char* noProxy;
    };
    const Case cases[] = {
        {"environment not read", false, nullptr},
        {"host exempted by no_proxy", true, "127.0.0.1"},
    };
    // One backend serves all four combinations, so its record keeps growing and each round must
    // add exactly one request.
    std::size_t expectedRequests = 0;
    for (const Case& c : cases) {
        ScopedEnv noProxy("no_proxy", c.noProxy);
        for (const bool allowDirect : {false, true}) {
            // allowDirect only governs the fallback from a proxy. With no proxy to use, the direct
            // route is the only one and must work with the flag off too.
            auto request = PostTo(*MakeService(GetLoopbackPki().caFile, allowDirect, c.useEnvironmentProxies),
                                  backend.Url("/status"));
            EXPECT_EQ(request->GetCurlCode(), CURLE_OK) << c.name << ", direct " << allowDirect;
            EXPECT_EQ(request->GetRoute(), "") << c.name << ", direct " << allowDirect;
            EXPECT_EQ(backend.Requests().size(), ++expectedRequests) << c.name << ", direct " << allowDirect;
        }
    }
}

TEST_F(HttpServiceTest, PlainHttpIsRefusedWhenHttpsOnly) {
    LoopbackBackend backend;
    auto service = MakeService(GetLoopbackPki().caFile);
    // Uses the port of a backend that is really listening, so the scheme is the only reason for
    // the failure; curl turns it down before it connects.
    auto request = PostTo(*service, "http://127.0.0.1:" + std::to_string(backend.Port()) + "/status");
    EXPECT_EQ(request->GetCurlCode(), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_TRUE(backend.Requests().empty());
}

// Marks the outgoing request and keeps score of the finished ones in a counter owned by the test,
// which must outlive it.
class TaggingInterceptor : public HttpInterceptor {
public:
    explicit TaggingInterceptor(int& responses) : responses_(responses) {}
    void OnRequest(HttpRequest& request) override { request.AddHeader("V-INTERCEPTED", "yes"); }
    // The unequal weights let one number tell the outcomes apart: 1 is a single success, 2 would
    // be a repeated call and 100 a failed transfer.
    void OnResponse(const HttpRequest& request) override { responses_ += request.GetCurlCode() == CURLE_OK ? 1 : 100; }

private:
    int& responses_;
};

TEST_F(HttpServiceTest, InterceptorsAndTheCompletionCallbackSeeTheRequest) {
    LoopbackBackend backend;
    auto service = MakeService(GetLoopbackPki().caFile);
    int responses = 0;
    // No response has this status, so a callback that never ran can't be mistaken for one that saw
    // a result.
    long callbackStatus = -1;
    std::vector<std::unique_ptr<HttpInterceptor>> interceptors;
    interceptors.push_back(std::make_unique<TaggingInterceptor>(responses));
    // The interceptors are handed over to the service, while the callback and the counter refer to
    // locals; both are read only after Post has returned.
    auto request = service->Post(
        backend.Url("/status"), {}, {}, std::move(interceptors), 0,
        [&](const HttpRequest& done) { callbackStatus = done.GetResponse().GetHttpStatusCode(); },
        util::KeyStore::MODULE_NONE, 0);
    EXPECT_EQ(responses, 1);
    EXPECT_EQ(callbackStatus, 200);
    ASSERT_EQ(backend.Requests().size(), 1U);
    // The header exists only because of OnRequest, so its arrival shows that the interceptor ran
    // before the request was sent.
    EXPECT_EQ(backend.Requests()[0].Header("V-INTERCEPTED"), "yes");
}

TEST(HttpErrorCodeTest, StatusesMapToTheAgentsErrorCodes) {
    // The values sit at the edges of the classes: 299 is still a success, 599 still a server
    // error, 600 no known class. 401 and 403 are taken out of the client errors, and 429 and 503
    // share the code for a busy server although their classes differ. 0 means that no response
    // came.
    const std::pair<long, int> cases[] = {
        {200, HTTP_ERROR_NONE},
        {204, HTTP_ERROR_NONE},
        {299, HTTP_ERROR_NONE},
        {0, HTTP_ERROR_NO_RESPONSE},
        {100, HTTP_ERROR_UNEXPECTED_STATUS},
        {302, HTTP_ERROR_UNEXPECTED_STATUS},
        {600, HTTP_ERROR_UNEXPECTED_STATUS},
        {-1, HTTP_ERROR_UNEXPECTED_STATUS},
        {401, HTTP_ERROR_UNAUTHORIZED},
        {403, HTTP_ERROR_UNAUTHORIZED},
        {400, HTTP_ERROR_CLIENT},
        {404, HTTP_ERROR_CLIENT},
        {429, HTTP_ERROR_SERVER_BUSY},
        {503, HTTP_ERROR_SERVER_BUSY},
        {500, HTTP_ERROR_SERVER},
        {599, HTTP_ERROR_SERVER},
    };
    for (const auto& [status, code] : cases) {
        EXPECT_EQ(ConvertHttpResponseToErrorCode(status), code) << "status " << status;
    }
}

TEST(HttpRequestTest, ResponseOfARequestThatWasNeverRunIsAnException) {
    HttpRequest request("POST", "https://127.0.0.1/status", {});
    EXPECT_THROW(request.GetResponse(), HttpException);
    // Stores a result by hand, as a finished transfer would; from here on the response can be
    // read, and the empty route stands for a direct connection.
    request.SetResult(CURLE_OK, HttpResponse(204, ""), "");
    EXPECT_EQ(request.GetResponse().GetHttpStatusCode(), 204);
}

}  // namespace
