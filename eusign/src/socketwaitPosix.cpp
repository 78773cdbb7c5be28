#include "socketwait.h"

#include <cerrno>

#include <poll.h>

namespace eusign {

bool waitForSocket(int fd, bool forWrite, int ms) {
    pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int rc;
    do
        rc = ::poll(&p, 1, ms); // an interrupted wait starts again
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

} // namespace eusign
