#pragma once
// One request to a program's local HTTP port and the whole answer, read until the program
// closes the connection; empty when nothing listens.
#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

namespace quill::test {

inline QByteArray talkToPort(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray answer;
    while (socket.waitForReadyRead(15000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

} // namespace quill::test
