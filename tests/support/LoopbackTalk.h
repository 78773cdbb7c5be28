#pragma once
// One request to a program's local HTTP port and the whole answer, read until the program
// closes the connection; empty when nothing listens.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

namespace quill::test {

inline QByteArray talkToPort(quint16 port, const QByteArray& request,
                             const QHostAddress& address = QHostAddress(QHostAddress::LocalHost)) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray answer;
    while (socket.waitForReadyRead(15000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// The same once a program just started listens on the port: tried again every 100 ms until
// an answer comes or ms have passed; empty when none came.
inline QByteArray
talkWhenListening(quint16 port, const QByteArray& request, int ms,
                  const QHostAddress& address = QHostAddress(QHostAddress::LocalHost)) {
    const QDeadlineTimer deadline(ms);
    for (;;) {
        const QByteArray answer = talkToPort(port, request, address);
        if (!answer.isEmpty() || deadline.hasExpired())
            return answer;
        QTest::qWait(100);
    }
}

} // namespace quill::test
