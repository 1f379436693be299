// A stand-in for the agent's main process on a Mac, installed at the agent's executable path
// (scripts/macos/macos-sample-run): a program of the project's own, because macOS kills a copy of
// one of its platform binaries run from another path. It gives the tool's process checks
// something to measure: it spends at least kBusyMilliseconds of CPU time, holds kHeldBytes of
// memory it has written to, prints "ready" and the CPU time it has used, in milliseconds, and
// then sleeps until it is killed or the given number of seconds (3600 by default) is over.
//
// Usage: vexlor-cloud-agent [SECONDS]
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr double kBusyMilliseconds = 200.0;
constexpr std::size_t kHeldBytes = std::size_t{32} << 20;
constexpr std::size_t kPageBytes = 4096;

double Milliseconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

double CpuMilliseconds() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return -1.0;
    }
    return Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime);
}

// Written through a volatile pointer, so that the compiler keeps every store: each page
// written becomes resident.
void Touch(volatile unsigned char* memory) {
    for (std::size_t offset = 0; offset < kHeldBytes; offset += kPageBytes) {
        memory[offset] = 1;
    }
}

void SpendCpu() {
    volatile unsigned long sink = 0;
    while (CpuMilliseconds() < kBusyMilliseconds) {
        for (unsigned long step = 0; step < 100000; ++step) {
            sink = sink + step;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3600;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::unique_ptr<unsigned char[]> held(new unsigned char[kHeldBytes]);
    Touch(held.get());
    SpendCpu();
    std::printf("ready %.3f\n", CpuMilliseconds());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
