#include "util/ExecuteCommand.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <limits>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/AppStop.h"
#include "util/FileDescriptor.h"
#include "util/StrError.h"
#include "util/SystemCalls.h"
#include "util/TimeLeft.h"

extern char** environ;

namespace util {

namespace {

using Clock = std::chrono::steady_clock;

// While the pipes stay open the child is also checked for its exit this often, so a
// command that leaves a background process holding the pipes does not keep us waiting;
// once both pipes are closed the check comes more often.
constexpr int EXIT_CHECK_INTERVAL_MS = 50;
constexpr int EXIT_WAIT_SLICE_MS = 2;
constexpr std::size_t READ_CHUNK_BYTES = 64 * 1024;

struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;

    bool Open() {
        int fds[2];
        if (!util::OpenPipe(fds)) {
            return false;
        }
        readEnd.Reset(fds[0]);
        writeEnd.Reset(fds[1]);
        return true;
    }
};

// Everything posix_spawn needs; released in the destructor whatever happens.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }

    // The child reads from /dev/null, writes into the two pipes and, where the system can
    // promise it, inherits no other descriptor. It leads a process group of its own and starts
    // with an empty signal mask and every signal at its default action (an ignored SIGPIPE,
    // for one, would otherwise carry over the exec).
    int Prepare(int outFd, int errFd) {
        int rc = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, outFd, STDOUT_FILENO);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, errFd, STDERR_FILENO);
        sigset_t emptyMask;
        sigset_t allSignals;
        sigemptyset(&emptyMask);
        sigfillset(&allSignals);
        if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes_, &emptyMask);
        if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes_, &allSignals);
        if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes_, 0);
        if (rc == 0) {
            const int flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                              util::SpawnOnlyGivenDescriptorsFlags();
            rc = posix_spawnattr_setflags(&attributes_, static_cast<short>(flags));
        }
        return rc;
    }

    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// One captured stream: bytes up to the cap are kept, the rest is read and dropped so
// the child never blocks on a full pipe.
struct Capture {
    FileDescriptor* fd;
    std::string* text;
    std::size_t cap;

    // Returns false once the stream is finished (end of file or a read error).
    bool ReadAvailable() {
        char buffer[READ_CHUNK_BYTES];
        for (;;) {
            const ssize_t n = ::read(fd->Get(), buffer, sizeof buffer);
            if (n > 0) {
                const std::size_t room = cap - std::min(cap, text->size());
                text->append(buffer, std::min(room, static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            fd->Close();
            return false;
        }
    }
};

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = util::TimeLeft(deadline).count();
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left, std::numeric_limits<int>::max()));
}

// Waits for the child; true with its wait status once it has ended. With block false it
// returns false at once while the child is still running.
bool ReapChild(pid_t pid, bool block, int& status, int& waitError) {
    for (;;) {
        const pid_t rc = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (rc == pid) {
            return true;
        }
        if (rc == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        waitError = errno;
        return true;
    }
}

class RunningCommand {
public:
    RunningCommand(pid_t pid, const CommandDetails& details, CommandResult& result, Pipe& out, Pipe& err)
        : pid_(pid),
          deadline_(Clock::now() + details.GetTimeout()),
          stopGrace_(details.GetStopGrace()),
          out_{&out.readEnd, &result.output, details.GetMaxOutputBytes()},
          err_{&err.readEnd, &result.error, details.GetMaxOutputBytes()} {}

    // Reads both streams until the child has exited, then takes what is left in the pipes.
    // Returns false when the time limit ran out first.
    bool Collect() {
        for (;;) {
            if (ReapChild(pid_, false, status_, waitError_)) {
                reaped_ = true;
                // What the child wrote before it ended is in the pipes already; take it and
                // stop, leaving to its own fate whatever background process still holds them.
                PollStreams(0);
                return true;
            }
            const int left = MillisecondsUntil(Deadline());
            if (left == 0) {
                return false;
            }
            const bool streamsOpen = out_.fd->IsOpen() || err_.fd->IsOpen();
            PollStreams(std::min(left, streamsOpen ? EXIT_CHECK_INTERVAL_MS : EXIT_WAIT_SLICE_MS));
        }
    }

    void KillGroup() {
        ::kill(-pid_, SIGKILL);
        if (!reaped_) {
            ReapChild(pid_, true, status_, waitError_);
            reaped_ = true;
        }
    }

    int Status() const { return status_; }
    int WaitError() const { return waitError_; }
    // Whether the stop grace, not the time limit, is what the command ran out of.
    bool CutShortByStop() const { return cutShortByStop_; }

private:
    // The time limit, brought forward to the stop grace once a stop request is seen.
    Clock::time_point Deadline() {
        if (!stopSeen_ && util::IsAppStopRequested()) {
            stopSeen_ = true;
            const Clock::time_point graceEnd = Clock::now() + stopGrace_;
            if (graceEnd < deadline_) {
                deadline_ = graceEnd;
                cutShortByStop_ = true;
            }
        }
        return deadline_;
    }

    // Waits up to timeoutMs for either stream and reads whatever is there. An interrupted
    // poll just returns; the caller polls again.
    void PollStreams(int timeoutMs) {
        pollfd fds[2];
        Capture* captures[2];
        nfds_t count = 0;
        for (Capture* capture : {&out_, &err_}) {
            if (capture->fd->IsOpen()) {
                fds[count] = pollfd{capture->fd->Get(), POLLIN, 0};
                captures[count] = capture;
                ++count;
            }
        }
        if (::poll(fds, count, timeoutMs) <= 0) {
            return;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents != 0) {
                captures[i]->ReadAvailable();
            }
        }
    }

    pid_t pid_;
    Clock::time_point deadline_;
    std::chrono::milliseconds stopGrace_;
    bool stopSeen_ = false;
    bool cutShortByStop_ = false;
    Capture out_;
    Capture err_;
    bool reaped_ = false;
    int status_ = 0;
    int waitError_ = 0;
};

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool Fail(CommandResult& result, const std::string& why) {
    result.error = why;
    return false;
}

bool ReportEnd(const RunningCommand& command, CommandResult& result) {
    if (command.WaitError() != 0) {
        result.error += "could not collect the command's exit status: " + util::strerror(command.WaitError());
        return false;
    }
    const int status = command.Status();
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
        return true;
    }
    if (WIFSIGNALED(status)) {
        result.error += "command ended by signal " + std::to_string(WTERMSIG(status));
    }
    return false;
}

}  // namespace

bool ExecuteCommand(const CommandDetails& details, CommandResult& result) {
    result = CommandResult{};
    const std::string& commandLine = details.GetCommandLine();
    if (commandLine.find('\0') != std::string::npos) {
        return Fail(result, "command line holds a NUL byte");
    }
    Pipe out;
    Pipe err;
    if (!out.Open() || !err.Open()) {
        return Fail(result, "could not create pipes: " + util::strerror(errno));
    }
    SpawnSetup setup;
    int rc = setup.Prepare(out.writeEnd.Get(), err.writeEnd.Get());
    pid_t pid = -1;
    if (rc == 0) {
        char shellName[] = "sh";
        char option[] = "-c";
        std::string line = commandLine;
        char* argv[] = {shellName, option, line.data(), nullptr};
        rc = ::posix_spawn(&pid, "/bin/sh", setup.Actions(), setup.Attributes(), argv, environ);
    }
    if (rc != 0) {
        return Fail(result, "could not start /bin/sh: " + util::strerror(rc));
    }
    out.writeEnd.Close();
    err.writeEnd.Close();
    SetNonBlocking(out.readEnd.Get());
    SetNonBlocking(err.readEnd.Get());

    RunningCommand command(pid, details, result, out, err);
    if (!command.Collect()) {
        command.KillGroup();
        result.timedOut = true;
        result.exitCode = -1;
        result.error +=
            command.CutShortByStop()
                ? "command ended " + std::to_string(details.GetStopGrace().count()) + " ms after the stop request"
                : "command timed out after " + std::to_string(details.GetTimeout().count()) + " ms";
        return false;
    }
    return ReportEnd(command, result);
}

std::string ShellQuote(const std::string& value) {
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace util
