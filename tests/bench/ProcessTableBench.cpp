// A pass over this machine's process table as the process checks make it: every process's
// name, and its task information. Run from a benchmark build:
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXLOR_BUILD_BENCHMARKS=ON
//   cmake --build build-bench --target process_table_bench && build-bench/tests/bench/process_table_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/ProcessTable.h"

namespace {

std::vector<platform::ProcessId> AllPids(const platform::ProcessTable& table) {
    std::vector<platform::ProcessId> pids(table.CountPids());
    pids.resize(table.ListPids(pids));
    return pids;
}

void BM_NameOfEveryProcess(benchmark::State& state) {
    const platform::ProcessTable& table = platform::ProcessTable::System();
    const std::vector<platform::ProcessId> pids = AllPids(table);
    std::string name;
    for (auto _ : state) {
        for (const platform::ProcessId pid : pids) {
            benchmark::DoNotOptimize(table.GetName(pid, name));
        }
    }
    state.counters["processes"] = static_cast<double>(pids.size());
    state.counters["per_process"] = benchmark::Counter(
        static_cast<double>(pids.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TaskInfoOfEveryProcess(benchmark::State& state) {
    const platform::ProcessTable& table = platform::ProcessTable::System();
    const std::vector<platform::ProcessId> pids = AllPids(table);
    platform::TaskInfo info;
    for (auto _ : state) {
        for (const platform::ProcessId pid : pids) {
            benchmark::DoNotOptimize(table.GetTaskInfo(pid, info));
        }
    }
    state.counters["processes"] = static_cast<double>(pids.size());
    state.counters["per_process"] = benchmark::Counter(
        static_cast<double>(pids.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_NameOfEveryProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TaskInfoOfEveryProcess)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
