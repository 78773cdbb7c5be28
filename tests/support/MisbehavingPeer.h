#pragma once
// What the misbehaving loopback peers (OcspFront.h, TsaServer.h) share: the server thread,
// the behaviour and delay the test sets while it runs, the last request and the last
// complaint of the openssl command that made an answer, and a work folder.
#include "LoopbackHttpThread.h"
#include "OpenSslCommand.h"

#include <QFile>
#include <QMutex>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace quill::test {

template <class Behaviour> class MisbehavingPeer {
public:
    MisbehavingPeer(const MisbehavingPeer&) = delete;
    MisbehavingPeer& operator=(const MisbehavingPeer&) = delete;

    // delayMs: every answer that much later (a slow peer).
    void setBehaviour(Behaviour b, int delayMs = 0) {
        behaviour_ = b;
        delayMs_ = delayMs;
    }
    // Serves https with the certificate and key of these PEM files (before start()).
    bool useTls(const QString& certFile, const QString& keyFile) {
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(certFile);
        QFile keyPem(keyFile);
        if (certs.isEmpty() || !keyPem.open(QIODevice::ReadOnly))
            return false;
        const QSslKey key(keyPem.readAll(), QSsl::Ec);
        if (key.isNull())
            return false;
        tls_ = QSslConfiguration::defaultConfiguration();
        tls_.setLocalCertificate(certs.first());
        tls_.setPrivateKey(key);
        tls_.setPeerVerifyMode(QSslSocket::VerifyNone);
        return true;
    }
    quint16 port() const { return server_ ? server_->port() : 0; }
    int requests() const { return server_ ? server_->requestCount() : 0; }
    // The body of the last request.
    QByteArray lastRequest() const {
        QMutexLocker l(&mutex_);
        return lastRequest_;
    }
    // The request target of the last request (absolute when it came through a proxy).
    QByteArray lastTarget() const {
        QMutexLocker l(&mutex_);
        return lastTarget_;
    }
    // What openssl said when it could not make the last answer (the client then got HTTP
    // 500); empty when it could.
    QString lastError() const {
        QMutexLocker l(&mutex_);
        return lastError_;
    }

protected:
    MisbehavingPeer() = default;
    // The derived peer stops first, so that no answer runs on a half-destroyed object.
    ~MisbehavingPeer() = default;

    bool serve(std::function<HttpReply(const HttpRequest&)> answer, QString* error) {
        server_ = std::make_unique<LoopbackHttpThread>(
            [this, answer](const HttpRequest& r) {
                {
                    QMutexLocker l(&mutex_);
                    lastRequest_ = r.body;
                    lastTarget_ = r.target;
                }
                HttpReply reply = answer(r);
                reply.delayMs = delayMs_;
                return reply;
            },
            tls_);
        if (!server_->isListening())
            *error = QStringLiteral("the loopback peer cannot listen");
        return server_->isListening();
    }
    void stopServing() { server_.reset(); }
    QString serverUrl(const QString& path) const {
        return server_ ? server_->url(path) : QString();
    }

    Behaviour behaviour() const { return behaviour_; }
    // The file a command wrote, once it ran well; its complaint is kept otherwise.
    QByteArray outputOf(const CommandRun& run, const QString& out) {
        QMutexLocker l(&mutex_);
        lastError_ = run.ok() ? QString() : QString::fromLocal8Bit(run.err);
        return run.ok() ? readBytes(out) : QByteArray();
    }
    QString workFile(const QString& name) const { return work_.filePath(name); }

    QTemporaryDir work_;

private:
    std::atomic<Behaviour> behaviour_{Behaviour{}};
    std::atomic<int> delayMs_{0};
    mutable QMutex mutex_;
    QByteArray lastRequest_, lastTarget_;
    QString lastError_;
    QSslConfiguration tls_;
    std::unique_ptr<LoopbackHttpThread> server_;
};

} // namespace quill::test
