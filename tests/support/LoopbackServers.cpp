/*
 * Runs Python test servers as child processes and reads back what they log. GetLoopbackPki() makes
 * the certificates through RunProgram() and openssl; a server object then spawns its script, waits
 * for the port file to name a port, and kills the child when destroyed. Script and object share
 * only files in the object's scratch directory: the port file and a log with one JSON object per
 * line. The log is read afresh on each query, so results grow while the server runs.
 */
#include "support/LoopbackServers.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include "support/SourceTree.h"

extern char** environ;

namespace testsupport {

namespace {

std::string ServerPath(const std::string& name) {
    return SourcePath("tests/servers/" + name);
}

// Looks argv[0] up on PATH and starts it with this process's environment and output streams. argv
// must not be empty. The caller owns the child and has to end it with StopProcess().
pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    // posix_spawnp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

// The guard matters: kill() with -1, the value of pid_ before a spawn, would signal every process
// this user may signal, and 0 the whole process group. SIGKILL cannot be caught, so the blocking
// waitpid ends soon, and it keeps the child from staying a zombie.
void StopProcess(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

// Polls every 20 ms for up to 20 seconds. A file that is missing, empty or not yet holding a
// positive number just means another round.
int WaitForPort(const std::string& portFile, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Opened anew each round, since a stream that failed to open would not notice the file
        // appearing later.
        std::ifstream in(portFile);
        int port = 0;
        if (in >> port && port > 0) {
            return port;
        }
        int status = 0;
        // WNOHANG returns 0 while the child runs and its pid once it has ended, so a script that
        // dies at start fails the test at once instead of after the full wait.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            throw std::runtime_error("test server exited before listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("test server did not start listening");
}

// A file that does not exist yet gives no lines, which callers read as nothing seen so far.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// An absent member and one that is not a string both come back as empty text.
std::string StringMember(const rapidjson::Value& object, const char* name) {
    auto member = object.FindMember(name);
    return member != object.MemberEnd() && member->value.IsString() ? member->value.GetString() : "";
}

// Makes a key and a signing request, then has the given CA sign the request into name.pem. The
// alternative names come from the .ext file, because x509 does not take them from the request by
// itself. The -nodes option leaves the key unencrypted, so nothing asks for a passphrase.
void MakeCertificate(const std::string& dir, const std::string& name, const std::string& subjectCn,
                     const std::string& subjectAltName, const std::string& caCert, const std::string& caKey) {
    const std::string key = dir + "/" + name + ".key";
    const std::string csr = dir + "/" + name + ".csr";
    const std::string ext = dir + "/" + name + ".ext";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // openssl reads it.
    std::ofstream(ext) << "subjectAltName=" << subjectAltName << "\n";
    if (RunProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    key, "-out", csr, "-subj", "/CN=" + subjectCn}) != 0 ||
        RunProgram({"openssl", "x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey, "-set_serial", "2", "-out",
                    dir + "/" + name + ".pem", "-days", "2", "-extfile", ext}) != 0) {
        throw std::runtime_error("openssl could not make the certificate " + name);
    }
}

// With -x509 the req command writes a self-signed certificate directly, so no signing step
// follows.
void MakeCa(const std::string& dir, const std::string& name, const std::string& subjectCn) {
    if (RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "2", "-subj",
                    "/CN=" + subjectCn}) != 0) {
        throw std::runtime_error("openssl could not make the CA " + name);
    }
}

}  // namespace

// Waits without a time limit. The result is -1 when the program could not be started, could not be
// waited for or was ended by a signal; otherwise it is the program's own exit code.
int RunProgram(const std::vector<std::string>& argv) {
    // Quiet: the tools' chatter is not part of any test.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // Destroyed before the result is looked at, so a failed start releases the actions too.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The bare name is the fallback, which posix_spawnp then looks up on PATH.
std::string PythonInterpreter() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Static initialization runs the lambda once, even with several threads calling. The directory is
// declared first so that it exists before the certificates and outlives pki. If openssl fails, the
// exception leaves pki unset and the next call tries again.
const LoopbackPki& GetLoopbackPki() {
    static ScratchDir dir;
    static const LoopbackPki pki = [] {
        const std::string d = dir.Path();
        MakeCa(d, "ca", "Vexlor Test CA");
        MakeCa(d, "otherca", "Untrusted Test CA");
        MakeCertificate(d, "server", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", d + "/ca.pem", d + "/ca.key");
        // Has the same names as "server" and differs in its issuer, so a client trusting only
        // ca.pem rejects it for trust alone. "wronghost" is the reverse: trusted issuer, wrong
        // name.
        MakeCertificate(d, "otherserver", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", d + "/otherca.pem",
                        d + "/otherca.key");
        MakeCertificate(d, "wronghost", "backend.invalid", "DNS:backend.invalid", d + "/ca.pem", d + "/ca.key");
        LoopbackPki made;
        made.caFile = d + "/ca.pem";
        made.serverCert = d + "/server.pem";
        made.serverKey = d + "/server.key";
        // Despite the field's name this is the server certificate issued by the second CA, not
        // that CA's own certificate.
        made.otherCaCert = d + "/otherserver.pem";
        made.otherCaKey = d + "/otherserver.key";
        made.wrongHostCert = d + "/wronghost.pem";
        made.wrongHostKey = d + "/wronghost.key";
        return made;
    }();
    return pki;
}

// An empty result can also mean a header sent with no value; HasHeader() tells the two apart.
std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [headerName, value] : headers) {
        if (::strcasecmp(headerName.c_str(), name.c_str()) == 0) {
            return value;
        }
    }
    return std::string();
}

bool RecordedRequest::HasHeader(const std::string& name) const {
    for (const auto& header : headers) {
        if (::strcasecmp(header.first.c_str(), name.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

// The certificate and the key fall back to the defaults separately, so a test that sets one has to
// set the matching other.
LoopbackBackend::LoopbackBackend(const BackendOptions& options) {
    const LoopbackPki& pki = GetLoopbackPki();
    std::vector<std::string> argv = {PythonInterpreter(),
                                     ServerPath("test-backend.py"),
                                     "--cert",
                                     options.cert.empty() ? pki.serverCert : options.cert,
                                     "--key",
                                     options.key.empty() ? pki.serverKey : options.key,
                                     "--log",
                                     dir_.Sub("requests.jsonl"),
                                     "--port-file",
                                     dir_.Sub("port"),
                                     "--mode",
                                     options.mode,
                                     "--statuses",
                                     options.statuses};
    if (!options.hmacIds.empty()) {
        argv.push_back("--hmac-ids");
        argv.push_back(options.hmacIds);
    }
    pid_ = Spawn(argv);
    // A constructor that throws does not run its destructor, so a server that is still running
    // without having named a port must be stopped here.
    try {
        port_ = WaitForPort(dir_.Sub("port"), pid_);
    } catch (...) {
        StopProcess(pid_);
        throw;
    }
}

// The child is stopped before dir_ is destroyed, since members go after this body; it does not
// lose its log directory while running.
LoopbackBackend::~LoopbackBackend() {
    StopProcess(pid_);
}

std::string LoopbackBackend::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> LoopbackBackend::Seen() const {
    std::vector<RecordedRequest> seen;
    for (const std::string& line : ReadLines(dir_.Sub("requests.jsonl"))) {
        rapidjson::Document document;
        document.Parse(line.c_str());
        // Skips a line that is not a complete object, such as one read while it is still being
        // written; a later call can pick it up.
        if (document.HasParseError() || !document.IsObject()) {
            continue;
        }
        RecordedRequest request;
        request.event = StringMember(document, "event");
        request.method = StringMember(document, "method");
        request.path = StringMember(document, "path");
        request.signature = StringMember(document, "signature");
        auto headers = document.FindMember("headers");
        if (headers != document.MemberEnd() && headers->value.IsArray()) {
            for (const auto& pair : headers->value.GetArray()) {
                // Pairs of another shape are dropped. Repeated headers stay separate entries,
                // which is why Header() speaks of the first.
                if (pair.IsArray() && pair.Size() == 2 && pair[0].IsString() && pair[1].IsString()) {
                    request.headers.emplace_back(pair[0].GetString(), pair[1].GetString());
                }
            }
        }
        seen.push_back(std::move(request));
    }
    return seen;
}

std::vector<RecordedRequest> LoopbackBackend::Requests() const {
    std::vector<RecordedRequest> requests;
    for (RecordedRequest& request : Seen()) {
        if (request.event.empty()) {
            requests.push_back(std::move(request));
        }
    }
    return requests;
}

// Reads once before looking at the clock, so a limit of zero still returns what is there. The
// result may hold fewer than count requests, or more, so callers have to check its size.
std::vector<RecordedRequest> LoopbackBackend::WaitForRequests(std::size_t count,
                                                              std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<RecordedRequest> requests = Requests();
    while (requests.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        requests = Requests();
    }
    return requests;
}

ConnectProxy::ConnectProxy(const std::string& refusal) {
    std::vector<std::string> command = {
        PythonInterpreter(), ServerPath("test-connect-proxy.py"), "--log", dir_.Sub("connects.jsonl"), "--port-file",
        dir_.Sub("port")};
    if (!refusal.empty()) {
        // The status line travels as a single argument, so its spaces need no quoting.
        command.insert(command.end(), {"--refuse", refusal});
    }
    pid_ = Spawn(command);
    try {
        port_ = WaitForPort(dir_.Sub("port"), pid_);
    } catch (...) {
        StopProcess(pid_);
        throw;
    }
}

ConnectProxy::~ConnectProxy() {
    StopProcess(pid_);
}

// Plain http, because the client speaks to the proxy itself without TLS.
std::string ConnectProxy::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ConnectProxy::Targets() const {
    std::vector<std::string> targets;
    for (const std::string& line : ReadLines(dir_.Sub("connects.jsonl"))) {
        rapidjson::Document document;
        document.Parse(line.c_str());
        if (!document.HasParseError() && document.IsObject()) {
            // An object without a target still adds an empty string, so it counts in the size.
            targets.push_back(StringMember(document, "target"));
        }
    }
    return targets;
}

}  // namespace testsupport
