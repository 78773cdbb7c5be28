#pragma once
// A TCP port nothing holds right now, for a server started on a port of the caller's choice.
// It is taken outside the range the system gives outgoing connections their ports from: a
// port an outgoing connection of a test running alongside holds cannot be listened on, and a
// port from that range may be taken so between this probe and the server's start.
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

namespace quill::test {

inline quint16 freePort() {
    int lowest = 32768, highest = 60999;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> words = range.readAll().simplified().split(' ');
        if (words.size() == 2) {
            lowest = words[0].toInt();
            highest = words[1].toInt();
        }
    }
    // packaging/package-test.sh picks its port by the same rule: change the two together.
    const int first = lowest > 11000 ? 10000 : highest + 1;
    const int span = lowest > 11000 ? lowest - 10000 : 65535 - highest;
    for (int i = 0; i < 50 && span > 0; ++i) {
        QTcpServer probe;
        const auto port = static_cast<quint16>(first + QRandomGenerator::global()->bounded(span));
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

} // namespace quill::test
