#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/ScopedEnv.h"  // many users of the servers set variables too
#include "support/ScratchDir.h"

// Test helpers around tests/servers/test-backend.py and tests/servers/test-connect-proxy.py:
// certificates made with the openssl command, and the two loopback servers.
namespace testsupport {

// Runs a program with arguments (no shell); returns its exit status, -1 when it did not exit.
int RunProgram(const std::vector<std::string>& argv);

// The Python interpreter the helpers use.
std::string PythonInterpreter();

// Certificates made once per test process with the openssl command line.
struct LoopbackPki {
    std::string caFile;      // the CA the client trusts
    std::string serverCert;  // for 127.0.0.1 and localhost, issued by caFile
    std::string serverKey;
    std::string otherCaCert;  // for 127.0.0.1, issued by a CA nobody trusts
    std::string otherCaKey;
    std::string wrongHostCert;  // issued by caFile, but for "backend.invalid" only
    std::string wrongHostKey;
};
const LoopbackPki& GetLoopbackPki();

struct RecordedRequest {
    std::string event;  // empty for a request; "tls-failure" for a failed handshake
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string signature;                                     // valid, invalid, absent, unchecked
    // The value of the first header named name (any letter case); empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

struct BackendOptions {
    std::string mode = "respond";  // respond, reset, hang, huge
    std::string statuses = "200";  // one per request, the last repeats
    std::string hmacIds;           // "AGENT,ACTIVATION,CUSTOMER" to check signatures
    std::string cert;              // default: GetLoopbackPki().serverCert
    std::string key;
};

// tests/servers/test-backend.py on 127.0.0.1, stopped on destruction.
class LoopbackBackend {
public:
    explicit LoopbackBackend(const BackendOptions& options = BackendOptions());
    ~LoopbackBackend();
    LoopbackBackend(const LoopbackBackend&) = delete;
    LoopbackBackend& operator=(const LoopbackBackend&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path = "") const;
    // Requests (and handshake failures) seen so far, in order.
    std::vector<RecordedRequest> Seen() const;
    std::vector<RecordedRequest> Requests() const;  // requests only
    // Waits until at least count requests have been seen or the limit has passed, and
    // returns the requests seen by then.
    std::vector<RecordedRequest> WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

private:
    ScratchDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// tests/servers/test-connect-proxy.py on 127.0.0.1, stopped on destruction. With a refusal
// status line ("407 Proxy Authentication Required") it answers every CONNECT with it.
class ConnectProxy {
public:
    explicit ConnectProxy(const std::string& refusal = "");
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int Port() const { return port_; }
    std::string Url() const;
    // The CONNECT targets seen so far ("host:port"), in order.
    std::vector<std::string> Targets() const;

private:
    ScratchDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testsupport
