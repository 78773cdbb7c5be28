#pragma once
// A loopback HTTP server on a thread of its own, for peers that a blocking client talks to
// from the test's thread (the signature library waits for its time-stamp or OCSP answer while
// the test's thread is inside the call). Each request is handed to the handler on the
// server's thread; its reply may come late, or never, or the connection may be dropped.
#include "FreePort.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>

namespace quill::test {

struct HttpRequest {
    QByteArray method, target, contentType, body;
};

struct HttpReply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    int delayMs = 0;    // answer this much later
    bool drop = false;  // close the connection without a word
    bool stall = false; // keep the connection open and never answer

    static HttpReply dropped() {
        HttpReply r;
        r.drop = true;
        return r;
    }
};

// An address where nothing listens: a peer that is down (the connection is refused).
inline QString downUrl(const QString& path = QStringLiteral("/")) {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(freePort()).arg(path);
}

// A black hole: a loopback listener whose connections the system accepts and nobody ever
// reads or answers.
class BlackHole {
public:
    BlackHole() {
        server_.listen(QHostAddress::LocalHost);
        server_.pauseAccepting();
    }
    QString url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    bool isListening() const { return server_.isListening(); }

private:
    QTcpServer server_;
};

class LoopbackHttpThread {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // Listens on 127.0.0.1 (a port the system picks) before it returns; https with tls
    // when it holds a certificate.
    explicit LoopbackHttpThread(Handler handler, const QSslConfiguration& tls = {})
        : thread_(std::move(handler), tls) {
        thread_.start();
        thread_.ready.acquire();
    }
    ~LoopbackHttpThread() {
        thread_.quit();
        thread_.wait();
    }
    LoopbackHttpThread(const LoopbackHttpThread&) = delete;
    LoopbackHttpThread& operator=(const LoopbackHttpThread&) = delete;

    bool isListening() const { return thread_.port != 0; }
    quint16 port() const { return thread_.port; }
    QString url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(thread_.tls.localCertificate().isNull() ? "http" : "https")
            .arg(thread_.port)
            .arg(path);
    }
    // Requests read whole so far.
    int requestCount() const { return thread_.requests; }

private:
    class Thread : public QThread {
    public:
        Thread(Handler h, const QSslConfiguration& t) : handler(std::move(h)), tls(t) {}
        void run() override {
            QTcpServer plain;
            QSslServer secure;
            QTcpServer& server = tls.localCertificate().isNull() ? plain : secure;
            secure.setSslConfiguration(tls);
            if (server.listen(QHostAddress::LocalHost))
                port = server.serverPort();
            // A TLS connection is pending once its handshake is done.
            QObject::connect(
                &server, &QTcpServer::pendingConnectionAvailable, &server, [this, &server] {
                    while (QTcpSocket* s = server.nextPendingConnection()) {
                        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { read(s); });
                        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                    }
                });
            ready.release();
            exec();
        }

        Handler handler;
        const QSslConfiguration tls;
        QSemaphore ready;
        std::atomic<quint16> port{0};
        std::atomic<int> requests{0};

    private:
        static QByteArray header(const QByteArray& head, const QByteArray& name) {
            for (const QByteArray& line : head.split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                    return line.mid(colon + 1).trimmed();
            }
            return {};
        }

        void read(QTcpSocket* s) {
            QByteArray buffer = s->property("buffer").toByteArray() + s->readAll();
            s->setProperty("buffer", buffer);
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0 || s->property("taken").toBool())
                return;
            const QByteArray head = buffer.left(end);
            if (header(head, "expect").toLower() == "100-continue" &&
                !s->property("continued").toBool()) {
                s->setProperty("continued", true);
                s->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            const qsizetype length = header(head, "content-length").toLongLong();
            if (buffer.size() < end + 4 + length)
                return;
            s->setProperty("taken", true); // one request per connection
            const QList<QByteArray> line = head.left(head.indexOf('\r')).split(' ');
            ++requests;
            // As a real server does: a target with a blank in it makes no request line.
            if (line.size() != 3) {
                HttpReply bad;
                bad.status = 400;
                answer(s, bad);
                return;
            }
            HttpRequest request;
            request.method = line.value(0);
            request.target = line.value(1);
            request.contentType = header(head, "content-type");
            request.body = buffer.mid(end + 4, length);
            const HttpReply reply = handler(request);
            if (reply.delayMs > 0)
                QTimer::singleShot(reply.delayMs, s, [s, reply] { answer(s, reply); });
            else
                answer(s, reply);
        }

        static void answer(QTcpSocket* s, const HttpReply& reply) {
            if (reply.stall)
                return;
            if (reply.drop) {
                s->abort();
                s->deleteLater();
                return;
            }
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) +
                              (reply.status == 200 ? " OK" : " Error") + "\r\n";
            if (!reply.contentType.isEmpty())
                head += "Content-Type: " + reply.contentType + "\r\n";
            head += "Content-Length: " + QByteArray::number(reply.body.size()) +
                    "\r\nConnection: close\r\n\r\n";
            s->write(head + reply.body);
            s->disconnectFromHost();
        }
    };

    Thread thread_;
};

} // namespace quill::test
