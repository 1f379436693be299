// The agent-executable search over a generated installation: 2,000 files, 50 of them
// executables, in folders six levels deep. The file utility is a compiled stub (answering
// for ELF files as the target's utility does for Mach-O executables), so every spawn is
// a real process start; the stub notes each call, which gives the spawn count.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXLOR_BUILD_BENCHMARKS=ON
//   cmake --build build-bench -j2 --target running_process_search_bench
//   build-bench/tests/bench/running_process_search_bench
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <Poco/File.h>
#include <Poco/Path.h>
#include <benchmark/benchmark.h>

#include "healthcommon/ToolConfig.h"
#include "macos/RunningProcessChecks.h"
#include "platform/ProcessTable.h"
#include "support/FileContent.h"
#include "support/ReferenceBinarySearch.h"

namespace {

constexpr int FILE_COUNT = 2000;
constexpr int EXECUTABLE_COUNT = 50;
constexpr int DEPTH = 6;
constexpr int BRANCHES = 2;  // subfolders per folder: 2 + 4 + ... + 64 = 126 folders below the root

// The generated tree, the stub on PATH and the call log, made once for all benchmarks.
class SearchTree {
public:
    SearchTree() {
        std::string pattern = Poco::Path::temp() + "vexlor-bench-XXXXXX";
        root_ = ::mkdtemp(pattern.data());
        ::setenv("PATH", (std::string(BENCH_STUB_DIR) + ":" + ::getenv("PATH")).c_str(), 1);
        log_ = root_ + "/file-calls";
        ::setenv("FILE_STUB_LOG", log_.c_str(), 1);
        folder_ = root_ + "/VexlorCloudAgent.app/Contents/MacOS";
        Generate();
    }
    ~SearchTree() { Poco::File(root_).remove(true); }

    const std::string& Folder() const { return folder_; }
    const std::string& Root() const { return root_; }

    void ResetCalls() const { std::ofstream(log_, std::ios::trunc); }
    // Calls noted since the last reset: each call leaves its arguments NUL-ended and then
    // an empty one.
    long Calls() const {
        const std::string log = testsupport::ReadAll(log_);
        long calls = 0;
        for (std::size_t i = 0; i < log.size(); ++i) {
            calls += log[i] == '\0' && (i == 0 || log[i - 1] == '\0') ? 1 : 0;
        }
        return calls;
    }

private:
    void Generate() {
        std::vector<std::string> folders{folder_};
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const std::size_t depth = Depth(folders[i]);
            if (depth < DEPTH) {
                for (int b = 0; b < BRANCHES; ++b) {
                    folders.push_back(folders[i] + "/dir" + std::to_string(depth) + "_" + std::to_string(b));
                }
            }
        }
        for (const std::string& folder : folders) {
            Poco::File(folder).createDirectories();
        }
        std::mt19937 random(20240601);
        std::uniform_int_distribution<std::size_t> pick(0, folders.size() - 1);
        for (int i = 0; i < FILE_COUNT; ++i) {
            const std::string path = folders[pick(random)] + "/file" + std::to_string(i);
            std::ofstream out(path, std::ios::binary);
            out << (i < EXECUTABLE_COUNT ? std::string("\x7f"
                                                       "ELF executable")
                                         : std::string("resource data"));
        }
    }
    std::size_t Depth(const std::string& folder) const {
        std::size_t depth = 0;
        for (std::size_t i = folder_.size(); i < folder.size(); ++i) {
            depth += folder[i] == '/' ? 1 : 0;
        }
        return depth;
    }

    std::string root_;
    std::string folder_;
    std::string log_;
};

const SearchTree& Tree() {
    static const SearchTree tree;
    return tree;
}

localhealthcheck::healthcommon::ToolConfig Config() {
    localhealthcheck::healthcommon::ToolConfig config;
    const std::string& root = Tree().Root();
    config.SetConfigData(root, root + "/VexlorCloudAgent.app", root, root, root, root, root, root, root, root);
    return config;
}

// Exact figures in the label: counters would be rounded for display.
void Report(benchmark::State& state, long calls, std::size_t listed, std::size_t distinct) {
    state.SetLabel("spawns/search=" + std::to_string(calls / static_cast<long>(state.iterations())) +
                   " listed=" + std::to_string(listed) + " distinct=" + std::to_string(distinct));
}

// Every subdirectory searched again by a call of its own, one spawn per test.
void BM_SearchOfEverySubdirectory(benchmark::State& state) {
    const localhealthcheck::healthcommon::ToolConfig config = Config();
    localhealthcheck::corehealth::RunningProcessChecks checks(config, platform::ProcessTable::System(), "/none");
    Tree().ResetCalls();
    std::vector<std::string> binaries;
    for (auto _ : state) {
        binaries.clear();
        std::unordered_set<std::string> visited;
        testsupport::ReferenceFindBinariesRecursive(
            Tree().Folder(), binaries, visited,
            [&checks](const std::string& path) { return checks.IsBinaryFile(path); });
        benchmark::DoNotOptimize(binaries.data());
    }
    Report(state, Tree().Calls(), binaries.size(),
           std::unordered_set<std::string>(binaries.begin(), binaries.end()).size());
}

// The bounded walk: each folder walked once, each distinct file tested once.
void BM_BoundedSearch(benchmark::State& state) {
    const localhealthcheck::healthcommon::ToolConfig config = Config();
    Tree().ResetCalls();
    std::vector<std::string> binaries;
    for (auto _ : state) {
        localhealthcheck::corehealth::RunningProcessChecks checks(config, platform::ProcessTable::System(), "/none");
        binaries.clear();
        std::unordered_set<std::string> visited;
        checks.FindBinariesRecursive(Tree().Folder(), binaries, visited);
        benchmark::DoNotOptimize(binaries.data());
    }
    Report(state, Tree().Calls(), binaries.size(),
           std::unordered_set<std::string>(binaries.begin(), binaries.end()).size());
}

}  // namespace

// Each search spawns thousands of processes: one timed search per run is enough.
BENCHMARK(BM_SearchOfEverySubdirectory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BoundedSearch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
