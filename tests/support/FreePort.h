#pragma once
// A TCP port nothing listens on right now, for a server started on a port of the caller's
// choice.
#include <QHostAddress>
#include <QTcpServer>

namespace quill::test {

inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

} // namespace quill::test
