#pragma once

namespace vagent::common {

// Installs process-wide signal handlers. The handler runs in signal context, so it must
// do only async-signal-safe work (atomic stores, write(2), ...).
class SignalHelper {
public:
    using Handler = void (*)(int);

    static SignalHelper& GetInstance();

    // Makes handler the action for signum, in place of the default action. Interrupted
    // system calls are restarted where the system allows it, and child processes stay
    // waitable (a handled SIGCHLD never turns into automatic reaping).
    // Returns false when the system refuses (an invalid or uncatchable signal).
    bool AddSignalHandler(int signum, Handler handler);

    SignalHelper(const SignalHelper&) = delete;
    SignalHelper& operator=(const SignalHelper&) = delete;

private:
    SignalHelper() = default;
};

}  // namespace vagent::common
