/*
 * Reads the process table through libproc. A caller sizes a vector with CountPids, fills it with
 * ListPids and then asks about single ids, each of which may have gone meanwhile. CPU times are
 * converted from timer ticks with a rate read once per process. Output parameters other than the
 * id list are written only after success.
 */
#include <libproc.h>
#include <mach/mach_time.h>
#include <sys/proc_info.h>
#include <sys/sysctl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ProcessTable.h"
#include "platform/TimerTicks.h"

namespace platform {

namespace {

constexpr std::size_t PROCESS_NAME_BUFFER = 4096;
static_assert(sizeof(proc_taskinfo) == 96, "the task information record of PROC_PIDTASKINFO");
static_assert(PROC_PIDPATHINFO_MAXSIZE == 4096, "the executable path buffer");

// Task times come in ticks of the hardware timer. The time base of this process is no guide
// to them: an Intel build under Rosetta 2 is told 1/1 while the kernel counts in the native
// 24 MHz ticks. The hardware rate is right in both cases; the time base is only the fallback.
std::uint64_t ReadTimerFrequency() {
    std::uint64_t value = 0;
    std::size_t size = sizeof value;
    if (::sysctlbyname("hw.tbfrequency", &value, &size, nullptr, 0) == 0) {
        // The kernel reports the width it wrote. For a 4-byte answer just those bytes are taken,
        // which holds in either byte order.
        if (size == sizeof(std::uint32_t)) {
            std::uint32_t narrow = 0;
            std::memcpy(&narrow, &value, sizeof narrow);
            value = narrow;
        }
        if (value > 0) {
            return value;
        }
    }
    mach_timebase_info_data_t timebase = {};
    // For example, a time base of 125/3 stands for 1000000000 * 3 / 125 = 24000000 ticks per
    // second.
    if (::mach_timebase_info(&timebase) == KERN_SUCCESS) {
        return FrequencyOfTimebase(timebase.numer, timebase.denom);
    }
    return 0;
}

std::uint64_t TimerFrequency() {
    // A rate of 0 is kept too, so GetTaskInfo then fails for the rest of the process's life.
    static const std::uint64_t frequency = ReadTimerFrequency();
    return frequency;
}

// Answers from libproc.
class MacProcessTable : public ProcessTable {
public:
    std::size_t CountPids() const override {
        // Without a buffer the call returns the bytes needed, not a count: 400 bytes are 100 ids.
        const int bytes = ::proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
        return bytes > 0 ? static_cast<std::size_t>(bytes) / sizeof(ProcessId) : 0;
    }

    std::size_t ListPids(std::vector<ProcessId>& pids) const override {
        // An empty vector may pass a null pointer, which would turn the call into the size query
        // above and report ids that were never written.
        if (pids.empty()) {
            return 0;
        }
        const int bytes =
            ::proc_listpids(PROC_ALL_PIDS, 0, pids.data(), static_cast<int>(pids.size() * sizeof(ProcessId)));
        // The vector is not shrunk; entries past the returned count are not ids from this call.
        return bytes > 0 ? static_cast<std::size_t>(bytes) / sizeof(ProcessId) : 0;
    }

    bool GetName(ProcessId pid, std::string& name) const override {
        char buffer[PROCESS_NAME_BUFFER] = {};
        if (pid <= 0 || ::proc_name(pid, buffer, sizeof buffer) <= 0) {
            return false;
        }
        name.assign(buffer, ::strnlen(buffer, sizeof buffer));
        return true;
    }

    bool GetExecutablePath(ProcessId pid, std::string& path) const override {
        char buffer[PROC_PIDPATHINFO_MAXSIZE] = {};
        if (pid <= 0 || ::proc_pidpath(pid, buffer, sizeof buffer) < 1) {
            return false;
        }
        path.assign(buffer, ::strnlen(buffer, sizeof buffer));
        return true;
    }

    bool GetTaskInfo(ProcessId pid, TaskInfo& info) const override {
        proc_taskinfo task = {};
        if (pid < 0) {
            errno = ESRCH;
            return false;
        }
        // Cleared so that an older error is not taken for the reason of this failure.
        errno = 0;
        const int filled = ::proc_pidinfo(pid, PROC_PIDTASKINFO, 0, &task, sizeof task);
        if (filled != static_cast<int>(sizeof task)) {
            if (filled > 0 || errno == 0) {
                errno = EINVAL;  // an answer of another size than the record
            }
            return false;
        }
        // Settled before info is touched, so a failure leaves it unchanged.
        const std::uint64_t frequency = TimerFrequency();
        if (frequency == 0) {
            errno = ENOTSUP;
            return false;
        }
        info.virtualSize = task.pti_virtual_size;
        info.residentSize = task.pti_resident_size;
        // At 24000000 ticks per second, 48000000 ticks become 2000000000 nanoseconds. The sizes
        // above are bytes already.
        info.totalUserTime = TicksToNanoseconds(task.pti_total_user, frequency);
        info.totalSystemTime = TicksToNanoseconds(task.pti_total_system, frequency);
        return true;
    }
};

}  // namespace

const ProcessTable& ProcessTable::System() {
    static const MacProcessTable table;
    return table;
}

}  // namespace platform
