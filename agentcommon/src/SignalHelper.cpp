/*
 * Installs signal handlers for the whole process. A null handler is refused, and SA_RESTART lets
 * restartable system calls carry on after the handler returns.
 */
#include "vagent/common/SignalHelper.h"

#include <csignal>

namespace vagent::common {

SignalHelper& SignalHelper::GetInstance() {
    static SignalHelper instance;
    return instance;
}

bool SignalHelper::AddSignalHandler(int signum, Handler handler) {
    if (handler == nullptr) {
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signum, &action, nullptr) == 0;
}

}  // namespace vagent::common
