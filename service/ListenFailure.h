#pragma once
// Why the local HTTP server could not listen, told in Russian like every text of the window.
#include <QString>

namespace quill {

// portWord: the port as typed on the command line; outOfRange: the number is no port at all;
// systemError: the system's error number of the failed listen (errno; on Windows its socket
// number), which picks the known failures a user can mend; systemReason: the server's own
// report (the system's error text), shown only for an error outside that known list.
QString listenFailureText(const QString& portWord, bool outOfRange, int systemError,
                          const QString& systemReason);

} // namespace quill
