#pragma once
// A loopback HTTP server for the exchange-server road's tests, able to misbehave as real
// servers and networks do: drop the connection after reading a request, stall, answer late,
// redirect elsewhere.
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <functional>

// Each request is answered with the next scripted answer (or the responder's, when set); it
// records what it received. An empty answer leaves the request unanswered (a stall);
// drop() closes the connection without a word; delayed() answers later.
class FakeServer : public QObject {
public:
    struct Received {
        QByteArray head;
        QByteArray body;
        qint64 at = 0;             // ms since the server started
        qint64 answeredAt = -1;    // when the answer was written, on the same clock
        bool answered = false;     // an answer was written while the connection stood
        bool dropped = false;      // the server closed the connection instead of answering
        bool clientClosed = false; // the client went away before any answer
        QByteArray header(const QByteArray& name) const {
            for (const QByteArray& line : head.split('\n')) {
                const QByteArray l = line.trimmed();
                if (l.toLower().startsWith(name.toLower() + ':'))
                    return l.mid(name.size() + 1).trimmed();
            }
            return {};
        }
        QByteArray requestLine() const { return head.left(head.indexOf('\r')); }
        QList<QByteArray> headerNames() const {
            QList<QByteArray> names;
            const QList<QByteArray> lines = head.split('\n');
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    names << lines[i].left(colon).trimmed().toLower();
            }
            return names;
        }
    };

    QList<QByteArray> answers;
    QList<Received> received;
    // When set, answers every request in place of the list.
    std::function<QByteArray(const Received&)> responder;

    FakeServer() {
        clock_.start();
        QVERIFY(server_.listen(QHostAddress::LocalHost));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    for (qsizetype i : pending_.value(s))
                        if (!received[i].answered && !received[i].dropped)
                            received[i].clientClosed = true;
                    pending_.remove(s);
                    buffers_.remove(s);
                    s->deleteLater();
                });
            }
        });
    }
    ~FakeServer() override {
        // The sockets go with the listening server, after this object's members.
        for (QTcpSocket* s : server_.findChildren<QTcpSocket*>())
            s->disconnect(this);
    }
    QString base(const QString& path = QStringLiteral("q")) const {
        return QStringLiteral("http://127.0.0.1:%1/%2?a=1").arg(server_.serverPort()).arg(path);
    }

    static QByteArray answer(const QByteArray& status, const QByteArray& body,
                             const QByteArray& headers = {}) {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\n" + headers + "\r\n" + body;
    }
    static QByteArray drop() { return QByteArrayLiteral("\0drop"); }
    static QByteArray delayed(int ms, const QByteArray& answer) {
        return QByteArrayLiteral("\0delay ") + QByteArray::number(ms) + '\n' + answer;
    }
    static QByteArray redirectTo(const QString& url) {
        return answer("302 Found", "", "Location: " + url.toLatin1() + "\r\n");
    }

    qsizetype count(const QByteArray& inRequestLine) const {
        qsizetype n = 0;
        for (const Received& r : received)
            n += r.requestLine().contains(inRequestLine) ? 1 : 0;
        return n;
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
            r.at = clock_.elapsed();
            buffer.remove(0, end + 4 + length);
            received.append(r);
            const qsizetype index = received.size() - 1;
            pending_[s].append(index);
            QByteArray a;
            if (responder)
                a = responder(r);
            else if (!answers.isEmpty())
                a = answers.takeFirst();
            act(s, index, a);
            if (received[index].dropped)
                return;
        }
    }

    void act(QTcpSocket* s, qsizetype index, const QByteArray& a) {
        if (a == drop()) {
            received[index].dropped = true;
            s->disconnectFromHost();
            return;
        }
        if (a.startsWith(QByteArrayLiteral("\0delay "))) {
            const qsizetype nl = a.indexOf('\n');
            const int ms = a.mid(7, nl - 7).toInt();
            QPointer<QTcpSocket> socket(s);
            // Precise: a late answer's moment is what the tests measure against.
            QTimer::singleShot(ms, Qt::PreciseTimer, this,
                               [this, socket, index, rest = a.mid(nl + 1)] {
                                   if (socket && socket->state() == QAbstractSocket::ConnectedState)
                                       act(socket, index, rest);
                               });
            return;
        }
        if (!a.isEmpty()) {
            received[index].answered = true;
            received[index].answeredAt = clock_.elapsed();
            s->write(a);
        }
    }

    QTcpServer server_;
    QElapsedTimer clock_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QHash<QTcpSocket*, QList<qsizetype>> pending_;
};
