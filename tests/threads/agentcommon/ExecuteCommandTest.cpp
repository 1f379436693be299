#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <unistd.h>

#include "util/AppStop.h"
#include "util/ExecuteCommand.h"
#include "util/StrError.h"

using namespace std::chrono_literals;

namespace {

util::CommandResult RunLine(const std::string& line, std::chrono::milliseconds timeout = 10s,
                            std::size_t cap = 1024 * 1024) {
    util::CommandResult result;
    util::ExecuteCommand(util::CommandDetails(line, timeout, cap), result);
    return result;
}

// /dev/fd lists the calling process's descriptors on Linux and on macOS.
int CountOpenDescriptors() {
    // The count includes the dot entries and the descriptor that opendir itself holds. These are
    // the same on each call, so only the difference between two counts means something.
    int count = 0;
    DIR* dir = ::opendir("/dev/fd");
    while (dir != nullptr && ::readdir(dir) != nullptr) {
        ++count;
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return count;
}

bool HasProcFileSystem() {
    return ::access("/proc/self/stat", R_OK) == 0;
}

// True while the process exists and is not a zombie waiting for a parent that never reaps
// (a container's first process may not reap). Without /proc (macOS), launchd reaps orphans
// at once and the process existing is all there is to ask.
bool IsAlive(pid_t pid) {
    if (!HasProcFileSystem()) {
        // Signal 0 delivers nothing and only checks the pid; EPERM means that the process exists
        // but may not be signalled by this user.
        return ::kill(pid, 0) == 0 || errno == EPERM;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    // The file begins with pid, name in parentheses and state, such as "123 (sleep) S", so three
    // blank-separated words suffice for a name without blanks. If they can't be read, the process
    // is gone.
    if (!(stat >> pidText >> name >> state)) {
        return false;
    }
    return state != "Z" && state != "X";
}

// A killed process disappears a little after the signal is sent, so its end is polled for every 10
// ms instead of being checked once.
bool WaitUntilGone(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (IsAlive(pid)) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

TEST(ExecuteCommand, CapturesOutputErrorAndExitStatus) {
    // The printf case gives its length of 3, since a string made from the literal alone would stop
    // at the NUL and lose the b. In the last case the exit status comes from false, not from the
    // pipeline before it, hence 1 beside the captured ONE.
    const struct {
        const char* line;
        std::string output;
        std::string error;
        int exitCode;
    } cases[] = {
        {"echo out; echo err >&2", "out\n", "err\n", 0},
        {"exit 3", "", "", 3},
        {"printf 'a\\000b'", std::string("a\0b", 3), "", 0},
        {"cat", "", "", 0},  // standard input is empty, never the caller's terminal
        {"echo one | tr a-z A-Z; false", "ONE\n", "", 1},
    };
    for (const auto& c : cases) {
        util::CommandResult result;
        EXPECT_TRUE(util::ExecuteCommand(util::CommandDetails(c.line), result)) << c.line;
        EXPECT_EQ(result.output, c.output) << c.line;
        EXPECT_EQ(result.error, c.error) << c.line;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.line;
        EXPECT_FALSE(result.timedOut) << c.line;
    }
}

TEST(ExecuteCommand, UnknownProgramIsAnExitStatusNotAFailure) {
    util::CommandResult result;
    EXPECT_TRUE(util::ExecuteCommand(util::CommandDetails("no-such-program-anywhere"), result));
    // 127 is the shell's own status for a command it can't find. The shell did start and end
    // normally, so the call succeeds and the reason stands in the error stream.
    EXPECT_EQ(result.exitCode, 127);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(result.output.empty());
}

TEST(ExecuteCommand, CapsEachStreamAndKeepsDrainingSoTheChildFinishes) {
    // Far more than a pipe holds: the child could only finish if we keep reading.
    const util::CommandResult result =
        RunLine("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; echo done >&2", 20s, 1000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    // The cap of 1000 applies to each stream by itself: the first 1000 of 3,000,000 and of
    // 2,000,000 zeros are kept. The word done comes after the cap on the error stream and is
    // dropped.
    EXPECT_EQ(result.output, std::string(1000, '\0'));
    EXPECT_EQ(result.error, std::string(1000, '\0'));
}

TEST(ExecuteCommand, TimeLimitKillsTheWholeProcessGroup) {
    const auto start = std::chrono::steady_clock::now();
    util::CommandResult result;
    // The shell waits for its background sleep, so killing the shell alone would leave the sleep
    // running; its printed pid shows whether the group was ended too.
    const bool ran =
        util::ExecuteCommand(util::CommandDetails("sleep 30 & echo $!; echo started >&2; wait", 300ms), result);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(ran);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_LT(took, 5s);
    // Text written before the limit is kept at the front, and the runner's own message comes after
    // it. A search backwards from position 0 can only match at the start.
    EXPECT_EQ(result.error.rfind("started\n", 0), 0u) << result.error;
    EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
    const pid_t background = static_cast<pid_t>(std::stol(result.output));
    EXPECT_TRUE(WaitUntilGone(background, 5s)) << "background child " << background << " survived";
}

TEST(ExecuteCommand, TimeLimitIsNeverCutShort) {
    for (const auto limit : {10ms, 50ms, 100ms}) {
        for (int run = 0; run < 20; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const util::CommandResult result = RunLine("sleep 5", limit);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_TRUE(result.timedOut) << limit.count() << " ms, run " << run;
            EXPECT_GE(took, limit) << limit.count() << " ms, run " << run << ": ended after "
                                   << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us";
        }
    }
}

// Clears the application's stop flag however the test ends.
struct StopFlagReset {
    ~StopFlagReset() { util::SetAppStopRequested(false); }
};

TEST(ExecuteCommand, StopRequestCutsRunningAndLaterCommandsToTheGrace) {
    struct Case {
        const char* name;
        const char* line;
        std::chrono::milliseconds stopAfter;  // negative: requested before the command starts
        bool ran;
    };
    const Case cases[] = {
        {"running when the stop comes", "sleep 30 & echo $!; wait", 300ms, false},
        {"started after the stop", "sleep 30 & echo $!; wait", -1ms, false},
        {"quick command after the stop", "echo 0; echo done >&2", -1ms, true},
    };
    // The time limit of 20 s lies far beyond this grace, so only the stop request can end the
    // sleeping commands early.
    constexpr auto grace = 1000ms;
    for (const Case& c : cases) {
        // Made anew for each case, so that the flag is cleared at the end of each round, also on
        // the continue path.
        StopFlagReset reset;
        // A stopAfter of -1 ms raises the flag here, before the command starts, and leaves the
        // stopper thread nothing to do.
        util::SetAppStopRequested(c.stopAfter < 0ms);
        std::thread stopper([&c] {
            if (c.stopAfter >= 0ms) {
                std::this_thread::sleep_for(c.stopAfter);
                util::SetAppStopRequested(true);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        util::CommandResult result;
        const bool ran = util::ExecuteCommand(util::CommandDetails(c.line, 20s, 1024, grace), result);
        const auto took = std::chrono::steady_clock::now() - start;
        // Joined before the reset goes out of scope; a request still to come would otherwise raise
        // the flag again in the next case. A thread destroyed unjoined would also end the program.
        stopper.join();
        EXPECT_EQ(ran, c.ran) << c.name << ": " << result.error;
        EXPECT_EQ(result.timedOut, !c.ran) << c.name;
        // A command that finishes within the grace counts as a success, and no stop message is
        // added to its error text.
        if (c.ran) {
            EXPECT_EQ(result.error, "done\n") << c.name;
            continue;
        }
        // The grace runs from the stop request, not from the command's start: about 1300 ms in all
        // when the stop comes after 300 ms, about 1000 ms when it came first.
        EXPECT_GE(took, grace) << c.name;
        EXPECT_LT(took, 10s) << c.name;
        EXPECT_EQ(result.error, "command ended 1000 ms after the stop request") << c.name;
        const pid_t background = static_cast<pid_t>(std::stol(result.output));
        EXPECT_TRUE(WaitUntilGone(background, 5s)) << c.name << ": background child " << background << " survived";
    }
}

TEST(ExecuteCommand, TimeLimitEarlierThanTheStopGraceStillCounts) {
    StopFlagReset reset;
    util::SetAppStopRequested(true);
    util::CommandResult result;
    // The nearer bound wins: 300 ms of time limit against 5 s of grace, and the message must name
    // the limit, not the stop request.
    EXPECT_FALSE(util::ExecuteCommand(util::CommandDetails("sleep 30", 300ms, 1024, 5s), result));
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.error, "command timed out after 300 ms");
}

TEST(ExecuteCommand, ChildThatClosesItsOutputsIsStillBoundedInTime) {
    // Once the shell has closed both streams, end of file arrives at once while the process sleeps
    // on. The time limit must therefore cover the wait for the exit as well as the reading.
    const util::CommandResult result = RunLine("exec >&- 2>&-; sleep 30", 300ms);
    EXPECT_TRUE(result.timedOut);
}

TEST(ExecuteCommand, BackgroundProcessHoldingThePipesDoesNotDelayTheResult) {
    const auto start = std::chrono::steady_clock::now();
    // The sleep inherits both pipes, so end of file would come only after 30 s; the result has to
    // follow the shell's own exit instead.
    const util::CommandResult result = RunLine("sleep 30 & echo $!", 20s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    // The test ends the sleep itself, so that it doesn't linger for the rest of its 30 seconds.
    const pid_t background = static_cast<pid_t>(std::stol(result.output));
    ::kill(background, SIGKILL);
}

TEST(ExecuteCommand, CommandEndedBySignalIsAFailure) {
    util::CommandResult result;
    // $$ is the shell itself, which dies of SIGTERM and so has no exit status; -1 stands in its
    // place, and output written earlier is still delivered.
    EXPECT_FALSE(util::ExecuteCommand(util::CommandDetails("echo partial; kill -TERM $$"), result));
    EXPECT_EQ(result.output, "partial\n");
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.error.find("signal 15"), std::string::npos) << result.error;
}

TEST(ExecuteCommand, RejectsCommandLineWithNulByte) {
    util::CommandResult result;
    // The length of 17 keeps the bytes after the NUL in the string. Passed on as a C string, the
    // command would end at "echo a" and the rest would be lost unnoticed.
    EXPECT_FALSE(util::ExecuteCommand(util::CommandDetails(std::string("echo a\0; rm -rf x", 17)), result));
    EXPECT_FALSE(result.error.empty());
}

namespace {
// Written in a signal handler, where a plain int gives no guarantee of being read and written
// whole.
volatile sig_atomic_t childSignals = 0;
void CountChildSignal(int) {
    childSignals = childSignals + 1;
}
}  // namespace

TEST(ExecuteCommand, ReapsItsOwnChildWhileSigchldIsHandled) {
    // Without SA_RESTART, the signal for the child's end can break off a blocking call with EINTR;
    // with it, many calls resume by themselves. Output and exit status must be right either way.
    for (const int flags : {0, SA_RESTART}) {
        struct sigaction action = {};
        struct sigaction previous = {};
        action.sa_handler = CountChildSignal;
        action.sa_flags = flags;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(::sigaction(SIGCHLD, &action, &previous), 0);
        childSignals = 0;
        for (int i = 0; i < 5; ++i) {
            const util::CommandResult result = RunLine("echo $((" + std::to_string(i) + " + 1)); sleep 0.05; exit 4");
            EXPECT_EQ(result.output, std::to_string(i + 1) + "\n") << "flags " << flags;
            EXPECT_EQ(result.exitCode, 4) << "flags " << flags;
        }
        ::sigaction(SIGCHLD, &previous, nullptr);
        // Ordinary signals don't queue, so several child ends may be seen as one; the test asks
        // only that the handler was in use.
        EXPECT_GE(childSignals, 1) << "flags " << flags;
    }
}

TEST(ExecuteCommand, LeaksNoDescriptorsToTheChildOrTheCaller) {
    const int before = CountOpenDescriptors();
    if (HasProcFileSystem()) {
        // The shell names what each of its descriptors refers to. Its standard output and
        // error are our two pipes; a leaked end of either would show the same pipe a second
        // time. (Without /proc the Mac-only tests look at what reaches the child.)
        const util::CommandResult result = RunLine(
            "readlink /proc/$$/fd/1 /proc/$$/fd/2 | cut -c1-5 | tr '\\n' ' ';"
            "for f in /proc/$$/fd/*; do readlink \"$f\"; done | grep '^pipe:' | sort | uniq -d");
        // The first command prints the kind of descriptors 1 and 2, cut to "pipe:". The second
        // prints only pipes that occur twice, so a leaked end would add text to this output.
        EXPECT_EQ(result.output, "pipe: pipe: ") << "a descriptor leaked into the child";
    }
    // These two runs end by other paths, the time limit and the output cap, which must close their
    // pipes as well for the counts to match.
    RunLine("sleep 10", 50ms);
    RunLine("head -c 100000 /dev/zero", 10s, 10);
    EXPECT_EQ(CountOpenDescriptors(), before);
}

TEST(ShellQuote, PassesAnyValueThroughTheShellUnchanged) {
    const std::string values[] = {
        "",       "plain",         "two words", "it's", "'''",        "$(touch /tmp/x) `id` $HOME",
        "a\nb\t", "back\\slash\\", "*?[a]",     "-n",   "; rm -rf /",
    };
    for (const std::string& value : values) {
        // printf %s adds no newline, so the output must equal the value byte for byte; a character
        // that the shell still interprets would show up as a difference.
        const util::CommandResult result = RunLine("printf %s " + util::ShellQuote(value));
        EXPECT_EQ(result.output, value) << util::ShellQuote(value);
        EXPECT_EQ(result.exitCode, 0) << util::ShellQuote(value);
    }
}

TEST(StrError, GivesTheSystemTextOrANumberedFallback) {
    EXPECT_EQ(util::strerror(ENOENT), "No such file or directory");
    EXPECT_EQ(util::strerror(EACCES), "Permission denied");
    // No system error has this number, and the wording for unknown ones differs between systems,
    // so any text will do.
    EXPECT_FALSE(util::strerror(987654).empty());
}
