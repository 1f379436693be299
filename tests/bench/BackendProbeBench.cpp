// What the backend probe costs over the HTTPS round trip itself, against the loopback test
// backend (tests/servers/test-backend.py). Each iteration posts the status request once with plain
// libcurl (a fresh connection, the same URL, headers, CA file and empty body) and once the
// way being measured:
//   BM_ProbeOverPlainCurlPost        one whole probe as the run does it: construction with
//                                    its settings, environment files and proxies, the probe
//                                    thread, the wait for its callback, Stop()
//   BM_ServicePostOverPlainCurlPost  HttpService::Post alone, signed, on the calling thread
// The counters give both mean times and their ratio; each benchmark's own time is that of
// the way measured. Alternating the two inside one iteration keeps a drifting backend from
// favouring either.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXLOR_BUILD_BENCHMARKS=ON
//   cmake --build build-bench -j2 --target backend_probe_bench
//   build-bench/tests/bench/backend_probe_bench
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "connectivity/BackendConnectivityChecks.h"
#include "dbsqlstorage/ConfigDb.h"
#include "healthcommon/ToolConfig.h"
#include "support/ConfigDbBuilder.h"
#include "support/LoopbackServers.h"
#include "support/ScratchDir.h"
#include "util/KeyStore.h"
#include "util/UrlUpdater.h"
#include "vagent/common/HttpService.h"
#include "vagent/common/ProxyManager.h"
#include "vagent/common/SqlStorage.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const AGENT_ID = "5f0e2d9c-3a1b-4c7d-9e8f-0a1b2c3d4e5f";
const char* const CUSTOMER_ID = "c0ffee00-1111-2222-3333-444455556666";
const char* const ACTIVATION_ID = "ac7a7e00-aaaa-bbbb-cccc-ddddeeeeffff";

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The status request as the probe builds it, posted with nothing but libcurl.
void PlainCurlPost(const std::string& url, const std::string& caFile) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const char* line :
         {"Content-Type: application/json", "Accept-Encoding: lzma", "Expect:", "V-PROTOVER: 1.0",
          "V-PROTOCLNTPLATFORM: MACOSX", "V-PROTOTYPE: CORE", "V-CUSTID: c0ffee00-1111-2222-3333-444455556666",
          "V-CLNTID: 5f0e2d9c-3a1b-4c7d-9e8f-0a1b2c3d4e5f", "X-Correlation-Id: 0b5c6f1e-8a2d-4c3b-9e7f-112233445566",
          "Content-Encoding: lzma", "V-PAYLOADHASH: cbf29ce484222325", "V-PROTOCLNTARCH: x64"}) {
        headers = curl_slist_append(headers, line);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK || status != 200) {
        throw std::runtime_error("plain POST failed");
    }
}

// One probe as the run drives it: build, start, wait for the callback, stop.
void RunProbe(vagent::common::SqlStorage& storage, const localhealthcheck::healthcommon::ToolConfig& config) {
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable condition;
    localhealthcheck::connectivity::BackendConnectivityChecks probe(
        storage, config, AGENT_ID, CUSTOMER_ID, ACTIVATION_ID,
        [&] {
            done.exchange(true);
            condition.notify_all();
        },
        std::vector<std::string>());
    probe.Start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [&] { return done.load(); });
    }
    probe.Stop();
    if (!probe.IsConnectionSucceed()) {
        throw std::runtime_error("probe failed");
    }
}

void BM_ProbeOverPlainCurlPost(benchmark::State& state) {
    testsupport::LoopbackBackend backend;
    testsupport::ScratchDir dir;
    {
        testsupport::ConfigDbBuilder builder(dir.Sub("Config.db"));
        builder.AddSetting(2, 1, backend.Url()).AddSetting(4, 120, "0").AddSetting(4, 123, "1");
    }
    const auto storage = localhealthcheck::dbsqlstorage::OpenConfigDb(dir.Path());
    localhealthcheck::healthcommon::ToolConfig config;
    config.SetAgentCertDir(testsupport::GetLoopbackPki().caFile);
    util::UrlUpdater::getInstance().SetFlowHmacSupportMap({});

    double plainSeconds = 0;
    double probeSeconds = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        PlainCurlPost(backend.Url("/status"), config.GetAgentCertDir());
        plainSeconds += SecondsSince(start);

        start = Clock::now();
        RunProbe(*storage, config);
        const double probe = SecondsSince(start);
        probeSeconds += probe;
        state.SetIterationTime(probe);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plainSeconds * 1000.0 / iterations;
    state.counters["probe_ms"] = probeSeconds * 1000.0 / iterations;
    state.counters["ratio"] = probeSeconds / plainSeconds;
}

void BM_ServicePostOverPlainCurlPost(benchmark::State& state) {
    testsupport::LoopbackBackend backend;
    const std::string caFile = testsupport::GetLoopbackPki().caFile;
    util::KeyStore keyStore;
    keyStore.UpdateKeyStoreHmac(AGENT_ID, ACTIVATION_ID, CUSTOMER_ID);
    vagent::common::HttpService service(true, caFile, std::make_unique<vagent::common::ProxyManager>(false, true),
                                        keyStore);
    service.Start();
    const vagent::common::HttpHeaders headers = {{"Content-Type", "application/json"},
                                                 {"Accept-Encoding", "lzma"},
                                                 {"Expect", ""},
                                                 {"V-PROTOVER", "1.0"},
                                                 {"V-PROTOCLNTPLATFORM", "MACOSX"},
                                                 {"V-PROTOTYPE", "CORE"},
                                                 {"V-CUSTID", CUSTOMER_ID},
                                                 {"V-CLNTID", AGENT_ID},
                                                 {"X-Correlation-Id", "0b5c6f1e-8a2d-4c3b-9e7f-112233445566"},
                                                 {"Content-Encoding", "lzma"},
                                                 {"V-PAYLOADHASH", "cbf29ce484222325"},
                                                 {"V-PROTOCLNTARCH", "x64"}};

    double plainSeconds = 0;
    double serviceSeconds = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        PlainCurlPost(backend.Url("/status"), caFile);
        plainSeconds += SecondsSince(start);

        start = Clock::now();
        auto request =
            service.Post(backend.Url("/status"), headers, {}, {}, 0, {}, util::KeyStore::MODULE_AGENT_HEALTH, 0);
        const double post = SecondsSince(start);
        if (request->GetResponse().GetHttpStatusCode() != 200) {
            state.SkipWithError("service POST failed");
            break;
        }
        serviceSeconds += post;
        state.SetIterationTime(post);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plainSeconds * 1000.0 / iterations;
    state.counters["service_ms"] = serviceSeconds * 1000.0 / iterations;
    state.counters["ratio"] = serviceSeconds / plainSeconds;
}

BENCHMARK(BM_ProbeOverPlainCurlPost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_ServicePostOverPlainCurlPost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
