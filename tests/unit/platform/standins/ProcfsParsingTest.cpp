/*
 * Tests the functions that turn raw text from Linux's /proc into task sizes and times, full
 * process names and process ids. They are given strings, so no live process is needed, and each
 * test runs a table of good and malformed input.
 */
#include <gtest/gtest.h>

#include "platform/standins/ProcfsParsing.h"

using platform::TaskInfo;
using namespace platform::procfs;

namespace {

// Fields 3..24 of /proc/PID/stat after the name, with utime, stime, vsize and rss set.
std::string StatTail(const std::string& utime, const std::string& stime, const std::string& vsize,
                     const std::string& rss) {
    return " S 1 100 100 0 -1 4194560 500 0 0 0 " + utime + " " + stime + " 0 0 20 0 1 0 12345 " + vsize + " " + rss +
           " 18446744073709551615 1 1 0 0 0 0 0";
}

// rss is in pages and times are in ticks, turned into bytes and nanoseconds: 256 pages of 4096
// give 1048576, and 150 ticks at 100 per second give 1500000000. At 3 ticks per second, 7 ticks
// give 2333333333; dividing before multiplying would give 2333333331. The name ends at the last
// closing parenthesis, since it may contain some itself.
TEST(ProcfsParsing, StatGivesSizesAndTimes) {
    struct Case {
        const char* name;
        std::string text;
        long ticks;
        long pageSize;
        bool ok;
        TaskInfo expected;
    };
    const Case cases[] = {
        {"plain",
         "4242 (vexlor-cloud-ag)" + StatTail("150", "50", "104857600", "256"),
         100,
         4096,
         true,
         {104857600, 1048576, 1500000000, 500000000}},
        {"name with blanks and parentheses",
         "7 (a) b (c d))" + StatTail("1", "0", "0", "0"),
         100,
         4096,
         true,
         {0, 0, 10000000, 0}},
        {"odd tick rate", "7 (x)" + StatTail("3", "7", "1", "1"), 3, 1, true, {1, 1, 1000000000, 2333333333}},
        {"no closing parenthesis", "7 (x" + StatTail("1", "1", "1", "1"), 100, 4096, false, {}},
        {"too few fields", "7 (x) S 1 2 3", 100, 4096, false, {}},
        {"negative rss", "7 (x)" + StatTail("1", "1", "1", "-1"), 100, 4096, false, {}},
        {"non-numeric time", "7 (x)" + StatTail("1x", "1", "1", "1"), 100, 4096, false, {}},
        {"overflowing number", "7 (x)" + StatTail("1", "1", "99999999999999999999", "1"), 100, 4096, false, {}},
        {"zero tick rate", "7 (x)" + StatTail("1", "1", "1", "1"), 0, 4096, false, {}},
        {"empty", "", 100, 4096, false, {}},
    };
    for (const Case& c : cases) {
        // The nines are a marker: a failed parse has to leave all four fields untouched, not half
        // filled.
        TaskInfo info{9, 9, 9, 9};
        EXPECT_EQ(c.ok, ParseStat(c.text, c.ticks, c.pageSize, info)) << c.name;
        const TaskInfo expected = c.ok ? c.expected : TaskInfo{9, 9, 9, 9};
        EXPECT_EQ(expected.virtualSize, info.virtualSize) << c.name;
        EXPECT_EQ(expected.residentSize, info.residentSize) << c.name;
        EXPECT_EQ(expected.totalUserTime, info.totalUserTime) << c.name;
        EXPECT_EQ(expected.totalSystemTime, info.totalSystemTime) << c.name;
    }
}

// The kernel keeps 15 characters of a name, exactly the length of "vexlor-cloud-ag". The file name
// replaces it when it starts with those 15 characters, or when the kernel name is empty. The line
// break is dropped, and so is the " (deleted)" that Linux appends once the program file is gone.
TEST(ProcfsParsing, FullNameRestoresWhatTheKernelCut) {
    struct Case {
        const char* comm;
        const char* exe;
        const char* expected;
    };
    const Case cases[] = {
        {"vexlor-cloud-ag\n", "/Applications/VexlorCloudAgent.app/Contents/MacOS/vexlor-cloud-agent",
         "vexlor-cloud-agent"},
        {"vexlor-cloud-ag\n", "/opt/vexlor-cloud-agent-helper", "vexlor-cloud-agent-helper"},
        {"vexlor-cloud-ag\n", "/opt/vexlor-cloud-agent (deleted)", "vexlor-cloud-agent"},
        {"sleep\n", "/usr/bin/sleep", "sleep"},
        // A short kernel name is complete even when the file has another name.
        {"bash\n", "/usr/bin/bash5.2", "bash"},
        // The kernel name was set by the process itself; the file name is unrelated.
        {"worker-thread-0\n", "/usr/bin/python3.11", "worker-thread-0"},
        {"kworker/0:1\n", "", "kworker/0:1"},
        {"", "/usr/sbin/sshd", "sshd"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, FullProcessName(c.comm, c.exe)) << c.comm << " | " << c.exe;
    }
}

// The accepted range runs from 1 to 2147483647, the largest signed 32-bit value; one more is
// refused rather than wrapped to a negative id. Names with any non-digit, such as "12a", are
// refused whole.
TEST(ProcfsParsing, PidEntryNames) {
    struct Case {
        const char* name;
        bool ok;
        platform::ProcessId pid;
    };
    const Case cases[] = {
        {"1", true, 1},
        {"4194304", true, 4194304},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"0", false, 0},
        {"self", false, 0},
        {"12a", false, 0},
        {"", false, 0},
        {"-5", false, 0},
    };
    for (const Case& c : cases) {
        platform::ProcessId pid = 0;
        EXPECT_EQ(c.ok, ParsePidEntryName(c.name, pid)) << c.name;
        EXPECT_EQ(c.pid, pid) << c.name;
    }
}

}  // namespace
