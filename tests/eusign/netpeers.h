// The network peers of trusted time and certificate status, real and misbehaving: the
// `openssl ts -reply` time-stamp authority and the `openssl ocsp` responder, each behind a
// loopback HTTP server on a thread of its own (the library's calls block the test's
// thread), with switches that make them stall, refuse or lie.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QList>
#include <QPair>
#include <atomic>

#include <functional>
#include <mutex>
#include <thread>

// One request per connection, HTTP/1.0: the handler gets the body and gives the answer's.
class LoopbackHttp {
public:
    using Handler = std::function<QByteArray(const QByteArray& body)>;
    LoopbackHttp(QByteArray contentType, Handler handler);
    ~LoopbackHttp();
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    QString url() const;
    std::atomic<int> stallMs{0};  // answer this much later
    std::atomic<int> requests{0}; // requests read so far

private:
    void serve();
    QByteArray contentType_;
    Handler handler_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A certificate and its key, made with OpenSSL for the tests, signed by a centre's key.
struct IssuedCert {
    QString certFile, keyFile, p12File; // PEM, PEM, PKCS#12 under p12Password
    QByteArray serialHex;
};
struct IssueOptions {
    QByteArray cn = "Test";
    qint64 validSeconds = 86400;
    QByteArray extendedKeyUsage; // e.g. "critical,timeStamping"
    QByteArray ocspUrl;          // authorityInfoAccess
    bool ca = false;
};
// Issues into dir/name.* with the centre of caDir (ca.pem, ca-key.pem); false on failure.
bool issueCert(const QString& caDir, const QString& dir, const QString& name, long serial,
               const IssueOptions& options, IssuedCert& out,
               const QByteArray& p12Password = "secret");

class TsaPeer {
public:
    enum Fault { None, Reject, OtherNonce, OtherImprint, NoPurpose };
    // The TSA's certificate and key are made in dir from the centre of caDir.
    TsaPeer(const QString& caDir, const QString& dir);
    bool ready() const { return ready_; }
    QString url() const { return http_.url(); }
    std::atomic<int> fault{None};
    LoopbackHttp& http() { return http_; }

private:
    QByteArray reply(const QByteArray& query);
    QString dir_, config_;
    IssuedCert tsa_, noPurpose_;
    bool ready_ = false;
    LoopbackHttp http_;
};

class OcspPeer {
public:
    enum Fault { None, TryLater, Stranger, Corrupt, Stale, OtherNonce };
    // Answers for the centre of caDir from dir/index.txt; Stranger signs with foreignCaDir's.
    OcspPeer(const QString& caDir, const QString& foreignCaDir, const QString& dir);
    QString url() const { return http_.url(); }
    // The index.txt line of a serial (hex): 'V' good, 'R' revoked at revokedAt, 0 none
    // (the responder answers "unknown").
    void setStatus(const QByteArray& serialHex, char state, const QDateTime& revokedAt = {});
    std::atomic<int> fault{None};
    LoopbackHttp& http() { return http_; }

private:
    QByteArray reply(const QByteArray& request);
    QString caDir_, foreignCaDir_, dir_;
    QList<QByteArray> lines_;
    std::mutex mutex_;
    LoopbackHttp http_;
};

// A CRL of the centre of caDir listing revoked (serial in hex, when), written to file (PEM
// or DER), current or past its nextUpdate.
bool writeCrl(const QString& caDir, const QString& file,
              const QList<QPair<QByteArray, QDateTime>>& revoked, bool expired, bool pem);
