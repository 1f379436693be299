#include "healthcommon/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace localhealthcheck::healthcommon {

bool OpenClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number is taken: fd itself, as the ones below it are open by now.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened == -1) {
            return false;
        }
        if (opened != fd) {
            const bool moved = ::dup2(opened, fd) == fd;
            ::close(opened);
            if (!moved) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace localhealthcheck::healthcommon
