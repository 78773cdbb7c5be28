/*
 * Polls one socket with WSAPoll; a timeout (0) and a failure (-1) both give false.
 */
#include "socketwait.h"

#include <winsock2.h>

namespace eusign {

bool waitForSocket(int fd, bool forWrite, int ms) {
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(fd);
    p.events = forWrite ? POLLOUT : POLLIN;
    return WSAPoll(&p, 1, ms) > 0;
}

} // namespace eusign
