// Waiting on a socket with a bound in milliseconds, for the network exchanges.
#pragma once

namespace eusign {

// Waits until the socket fd can be written (forWrite) or read, or shows an error or a
// hang-up; false when ms passed first or the wait failed.
bool waitForSocket(int fd, bool forWrite, int ms);

} // namespace eusign
