#pragma once
// The real OCSP responder of a key tool centre: `openssl ocsp -index DIR/index.txt -CA
// DIR/ca.pem -rsigner ... -rkey ... -port N` as a child process on 127.0.0.1, stopped with
// the object.
#include "FreePort.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace quill::test {

class OcspResponder {
public:
    // caDir: the centre (quillbox-keytool ca). The answers are signed with the responder
    // certificate signerDir/ocsp.pem (quillbox-keytool ocsp-signer --out-dir signerDir;
    // signerDir defaults to caDir), or by the centre's own key when there is none.
    explicit OcspResponder(const QString& caDir, const QString& signerDir = QString())
        : caDir_(caDir), signerDir_(signerDir.isEmpty() ? caDir : signerDir) {}
    ~OcspResponder() { stop(); }
    OcspResponder(const OcspResponder&) = delete;
    OcspResponder& operator=(const OcspResponder&) = delete;

    // Answers carry nextUpdate this many minutes after thisUpdate; 0 leaves it out.
    void setValidMinutes(int minutes) { validMinutes_ = minutes; }

    // Starts on port (0: a free one, see FreePort.h) and returns once it accepts; false
    // with openssl's words in *error.
    bool start(quint16 port = 0, QString* error = nullptr) {
        stop();
        port_ = port ? port : freePort();
        QString signer = signerDir_ + QStringLiteral("/ocsp.pem");
        QString key = signerDir_ + QStringLiteral("/ocsp-key.pem");
        if (!QFileInfo::exists(signer)) {
            signer = caDir_ + QStringLiteral("/ca.pem");
            key = caDir_ + QStringLiteral("/ca-key.pem");
        }
        QStringList args{QStringLiteral("ocsp"),
                         QStringLiteral("-index"),
                         caDir_ + QStringLiteral("/index.txt"),
                         QStringLiteral("-CA"),
                         caDir_ + QStringLiteral("/ca.pem"),
                         QStringLiteral("-rsigner"),
                         signer,
                         QStringLiteral("-rkey"),
                         key,
                         QStringLiteral("-port"),
                         QString::number(port_),
                         QStringLiteral("-ignore_err")};
        if (validMinutes_ > 0)
            args << QStringLiteral("-nmin") << QString::number(validMinutes_);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("openssl"), args);
        QByteArray said;
        const QDeadlineTimer deadline(10000);
        while (!said.contains("waiting for OCSP client connections")) {
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning ||
                !process_.waitForReadyRead(int(deadline.remainingTime()))) {
                said += process_.readAll();
                if (error)
                    *error = QStringLiteral("openssl ocsp did not start: ") +
                             QString::fromLocal8Bit(said);
                stop();
                return false;
            }
            said += process_.readAll();
        }
        return true;
    }

    // openssl ocsp notices a changed index only after it has answered one more request
    // from the old one; a restart on the same port makes the next answer current.
    bool restart(QString* error = nullptr) { return start(port_, error); }

    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool running() const { return process_.state() == QProcess::Running; }
    quint16 port() const { return port_; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

private:
    QString caDir_, signerDir_;
    int validMinutes_ = 5;
    quint16 port_ = 0;
    QProcess process_;
};

} // namespace quill::test
