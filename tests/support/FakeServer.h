#pragma once
// A loopback HTTP server for the exchange-server road's tests.
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// A loopback HTTP server answering each request with the next scripted answer; it records
// what it received. An empty answer leaves the request unanswered.
class FakeServer : public QObject {
public:
    struct Received {
        QByteArray head;
        QByteArray body;
        QByteArray header(const QByteArray& name) const {
            for (const QByteArray& line : head.split('\n')) {
                const QByteArray l = line.trimmed();
                if (l.toLower().startsWith(name.toLower() + ':'))
                    return l.mid(name.size() + 1).trimmed();
            }
            return {};
        }
        QByteArray requestLine() const { return head.left(head.indexOf('\r')); }
    };

    QList<QByteArray> answers;
    QList<Received> received;

    FakeServer() {
        QVERIFY(server_.listen(QHostAddress::LocalHost));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString base(const QString& path = QStringLiteral("q")) const {
        return QStringLiteral("http://127.0.0.1:%1/%2?a=1").arg(server_.serverPort()).arg(path);
    }

    static QByteArray answer(const QByteArray& status, const QByteArray& body,
                             const QByteArray& headers = {}) {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\n" + headers + "\r\n" + body;
    }

private:
    void read(QTcpSocket* s) {
        QByteArray& buffer = buffers_[s];
        buffer += s->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Received r;
            r.head = buffer.left(end + 2);
            const qsizetype length = r.header("Content-Length").toInt();
            if (buffer.size() < end + 4 + length)
                return;
            r.body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            received.append(r);
            const QByteArray a = answers.isEmpty() ? QByteArray() : answers.takeFirst();
            if (!a.isEmpty())
                s->write(a);
        }
    }

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};
