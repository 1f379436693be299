// The JSON detail report of a large run: 500 error records and 1,000 agent executables in
// the process table, besides the usual sections. Reported per report and per entry.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

#include "connectivity/BackendConnectivityChecks.h"
#include "connectivity/CapiDetailsChecks.h"
#include "dbsqlstorage/ConfigDb.h"
#include "healthcommon/InitTool.h"
#include "healthcommon/TimeUtils.h"
#include "healthcommon/ToolConfig.h"
#include "macos/BasicChecks.h"
#include "macos/ResultGenerator.h"
#include "macos/RunningProcessChecks.h"
#include "modules/ModuleChecks.h"
#include "modules/macos/patch/PatchHealthData.h"
#include "support/ConfigDbBuilder.h"
#include "support/FakeProcessTable.h"
#include "support/ScratchDir.h"
#include "support/StubCommands.h"
#include "vagent/common/SqlStorage.h"

namespace hc = localhealthcheck::healthcommon;

namespace {

// The constructor calls InitLogger this many times, and BM_GenerateResultJSON refuses to measure
// unless Entries() equals this plus EXECUTABLES, 500 + 1000 = 1500. Change the sizes here, not in
// the loops.
constexpr int ERROR_RECORDS = 500;
constexpr int EXECUTABLES = 1000;

// Every object of a run, built once.
class LargeRun {
public:
    // The order of the steps matters: the database is filled before it is opened, the storage
    // exists before the checks that take it, and the executables are laid out before the
    // generator, which dereferences every one of these pointers.
    LargeRun() : patch_("Patch Management") {
        const std::string base = directory_.MakeDir("localhealthcheck");
        const std::string install = directory_.MakeDir("VexlorCloudAgent.app");
        {
            // The inner block ends the builder's life before OpenConfigDb opens the database
            // further down.
            testsupport::ConfigDbBuilder builder(base + "/Config.db");
            builder.AddSetting(1, 3, "5f0e2d9c-3a1b-4c7d-9e8f-0a1b2c3d4e5f")
                .AddSetting(1, 8, "0d1b2c3a-5e6f-4a7b-8c9d-aabbccddeeff")
                .AddSetting(2, 1, "https://127.0.0.1:9")
                .AddSetting(6, 1, "NONE")
                .AddSetting(209, 1, "3600")
                .AddSetting(209, 3, "2024-05-31T23:00:00.000Z");
            // One clock reading serves all ten manifest rows, so both of their times are the same
            // moment, 600 seconds before the setup.
            const int64_t now = static_cast<int64_t>(::time(nullptr));
            for (const int64_t type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 17}) {
                testsupport::ManifestRow row;
                row.manifestType = type;
                row.lastEventScan = hc::GetDateTimeInUtc(now - 600);
                row.lastEventChangelistUpload = hc::GetDateTimeInUtc(now - 600);
                builder.AddManifest(row);
            }
        }
        directory_.WriteFile("vexlor-cloud-agent.conf", "ActivationId=a\nCustomerId=c\nLogLevel=5\n");
        config_.SetConfigData(directory_.Path(), install, base, base + "/Config.db", base + "/report.json",
                              base + "/report.txt", directory_.Sub("agent.db"),
                              directory_.Sub("vexlor-cloud-agent.conf"), directory_.Sub("ca.crt"),
                              directory_.Sub("vagent.config"));

        initTool_ = std::make_unique<hc::InitTool>(config_, directory_.Sub("missing-log.conf"));
        // A stream without a buffer discards what is written to it, so 500 repeated messages don't
        // bury the benchmark's output.
        std::streambuf* const stderrBuffer = std::cerr.rdbuf(nullptr);  // each call also says so there
        for (int i = 0; i < ERROR_RECORDS; ++i) {
            initTool_->InitLogger();  // each call records the missing log configuration
        }
        // Setting a buffer also clears the error state that the null buffer caused; std::cerr
        // prints again from here on.
        std::cerr.rdbuf(stderrBuffer);
        // The report is written into the run's working directory, as in a run.
        workingDirectoryOpen_ = initTool_->OpenWorkingDirectory() == hc::WorkingDirectory::Outcome::READY;
        // A failure doesn't stop the construction. It is kept in the flag, and the benchmark
        // reports it as an error before timing anything.
        if (workingDirectoryOpen_) {
            initTool_->NameRunFiles();
        }
        storage_ = localhealthcheck::dbsqlstorage::OpenConfigDb(base);
        basicChecks_ = std::make_unique<localhealthcheck::corehealth::BasicChecks>(*storage_, config_);
        basicChecks_->CheckService();
        capi_ = std::make_unique<localhealthcheck::connectivity::CapiDetailsChecks>(*storage_);
        modules_ = std::make_unique<localhealthcheck::modules::ModuleChecks>(*storage_);
        backend_ = std::make_unique<localhealthcheck::connectivity::BackendConnectivityChecks>(
            *storage_, config_, "", "", "", [] {}, std::vector<std::string>());
        // This creates processes_, which the generator's constructor call below dereferences, so
        // it can't move after it.
        LayOutExecutables(install + "/Contents/MacOS");
        generator_ = std::make_unique<localhealthcheck::macos::ResultGenerator>(
            config_, *initTool_, *basicChecks_, *processes_, *capi_, *backend_, *modules_, patch_);
    }

    const localhealthcheck::macos::ResultGenerator& Generator() const { return *generator_; }
    const std::string& JsonReportPath() const { return config_.GetLocalHealthResultFileJSON(); }
    bool WorkingDirectoryOpen() const { return workingDirectoryOpen_; }
    std::size_t Entries() const { return initTool_->GetErrorMsgs().size() + processes_->GetProcessStatus().size(); }

private:
    // Writes the executables, gives half of them a process, and runs the process check once, so
    // that its results are ready before any timing starts.
    void LayOutExecutables(const std::string& folder) {
        for (int i = 0; i < EXECUTABLES; ++i) {
            const std::string name = "tool-" + std::to_string(i);
            // A 64-bit Mach-O header start, so that the file utility is asked about it.
            directory_.WriteFile("VexlorCloudAgent.app/Contents/MacOS/" + name,
                                 std::string("\xcf\xfa\xed\xfe", 4) + "executable");
            // Even numbers get a process and odd ones don't: tool-4 runs as pid 1004, tool-5
            // exists only as a file. That makes 500 processes for 1000 files.
            if (i % 2 == 0) {
                testsupport::FakeProcess process;
                process.pid = 1000 + i;
                process.name = name;
                process.path = folder + "/" + name;
                processTable_.processes.push_back(process);
            }
        }
        // The stub lives only until this function returns, so ProcessInfo has to be called within
        // it.
        const testsupport::StubCommands stubs;
        stubs.Add("file", "echo 'Mach-O 64-bit executable x86_64'");
        processes_ = std::make_unique<localhealthcheck::corehealth::RunningProcessChecks>(
            config_, processTable_, directory_.Sub("no-app-tools"));
        processes_->ProcessInfo();
    }

    // Members are destroyed in reverse order: the generator goes first, then the checks, the
    // storage and the configuration, and this directory last. Keep each member below the ones it
    // is built from.
    testsupport::ScratchDir directory_;
    hc::ToolConfig config_;
    std::unique_ptr<hc::InitTool> initTool_;
    bool workingDirectoryOpen_ = false;
    std::unique_ptr<vagent::common::SqlStorage> storage_;
    std::unique_ptr<localhealthcheck::corehealth::BasicChecks> basicChecks_;
    std::unique_ptr<localhealthcheck::connectivity::CapiDetailsChecks> capi_;
    std::unique_ptr<localhealthcheck::modules::ModuleChecks> modules_;
    std::unique_ptr<localhealthcheck::connectivity::BackendConnectivityChecks> backend_;
    testsupport::FakeProcessTable processTable_;
    std::unique_ptr<localhealthcheck::corehealth::RunningProcessChecks> processes_;
    localhealthcheck::modules::macos::patch::PatchHealthData patch_;
    std::unique_ptr<localhealthcheck::macos::ResultGenerator> generator_;
};

// The library may call this function several times while it settles the iteration count. The
// static object keeps the costly setup to the first call, and outside the timed loop.
void BM_GenerateResultJSON(benchmark::State& state) {
    static const LargeRun run;
    const double entries = static_cast<double>(run.Entries());
    if (run.Entries() != ERROR_RECORDS + EXECUTABLES) {
        state.SkipWithError("the large run did not come out with the expected entries");
        return;
    }
    if (!run.WorkingDirectoryOpen()) {
        state.SkipWithError("the large run's working directory could not be opened");
        return;
    }
    for (auto _ : state) {
        run.Generator().GenerateResultJSON(hc::HEALTH_GOOD);
        // Removing the report is kept out of the measured time.
        state.PauseTiming();
        ::unlink(run.JsonReportPath().c_str());  // a report is never replaced: make room for the next
        state.ResumeTiming();
    }
    state.counters["entries"] = entries;
    // Seconds per entry, averaged over the iterations.
    state.counters["per_entry"] =
        benchmark::Counter(entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GenerateResultJSON)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
