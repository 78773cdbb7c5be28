#pragma once
// A time-stamp authority on loopback HTTP: each RFC 3161 query (application/timestamp-query)
// is answered by `openssl ts -reply -queryfile ... -config TSA/tsa.cnf` of a key tool TSA
// (quillbox-keytool tsa --out-dir TSA), as application/timestamp-reply. It can misbehave:
// answer late, drop the connection, reject (a configuration that takes no SHA-256 imprint),
// answer a copy of the query with another nonce or an imprint over other data, or answer
// with a token signed by a certificate of the centre that lacks the timeStamping purpose.
// The server runs on its own thread (LoopbackHttpThread.h).
#include "KeyToolRun.h"
#include "MisbehavingPeer.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <openssl/rand.h>
#include <openssl/ts.h>

namespace quill::test {

enum class TsaBehaviour {
    Good,
    Drop,         // closes the connection without a word
    Reject,       // status rejection (badAlg), no token
    WrongNonce,   // the token of the query with another nonce
    OtherImprint, // the token of the query with an imprint over other data
    NoPurpose,    // a good token re-signed by a certificate without timeStamping
    Garbage,      // HTTP 200 with a body that is no time-stamp reply
};

class TsaServer : public MisbehavingPeer<TsaBehaviour> {
public:
    using Behaviour = TsaBehaviour;

    // tsaDir: the TSA (quillbox-keytool tsa --out-dir tsaDir); caDir: the centre that issued
    // it, which also issues the certificate without the timeStamping purpose.
    TsaServer(const QString& tsaDir, const QString& caDir) : tsaDir_(tsaDir), caDir_(caDir) {}

    bool start(QString* error) {
        const QString config = QString::fromUtf8(readBytes(tsaDir_ + QStringLiteral("/tsa.cnf")));
        if (!work_.isValid() || config.isEmpty()) {
            *error = QStringLiteral("no TSA configuration in ") + tsaDir_;
            return false;
        }
        // The same TSA, answering only SHA-1 imprints: every SHA-256 query is rejected.
        QString rejecting = config;
        rejecting.replace(QRegularExpression(QStringLiteral("(?m)^digests = .*$")),
                          QStringLiteral("digests = sha1"));
        if (!writeBytes(workFile(QStringLiteral("reject.cnf")), rejecting.toUtf8()) ||
            !runKeyTool({QStringLiteral("ocsp-signer"), QStringLiteral("--ca"), caDir_,
                         QStringLiteral("--out-dir"), workFile(QStringLiteral("nopurpose")),
                         QStringLiteral("--cn"), QStringLiteral("Не служба времени")},
                        QByteArray(), error))
            return false;
        return serve([this](const HttpRequest& r) { return answer(r); }, error);
    }
    ~TsaServer() { stopServing(); }

    QString url() const { return serverUrl(QStringLiteral("/tsa")); }

    // A good token (DER TimeStampToken) of this TSA over SHA-256 of data, for a signature
    // whose token is swapped for one over other data.
    QByteArray tokenOver(const QByteArray& data) {
        const QString query = workFile(QStringLiteral("own.tsq"));
        const QString file = workFile(QStringLiteral("own.data"));
        if (!writeBytes(file, data) ||
            !runOpenSsl({QStringLiteral("ts"), QStringLiteral("-query"), QStringLiteral("-data"),
                         file, QStringLiteral("-sha256"), QStringLiteral("-cert"),
                         QStringLiteral("-out"), query})
                 .ok())
            return {};
        return reply(query, tsaConfig(), true);
    }

private:
    struct Free {
        void operator()(TS_REQ* p) const { TS_REQ_free(p); }
        void operator()(ASN1_INTEGER* p) const { ASN1_INTEGER_free(p); }
    };

    HttpReply answer(const HttpRequest& request) {
        HttpReply r;
        const Behaviour b = behaviour();
        if (b == Behaviour::Drop)
            return HttpReply::dropped();
        if (request.method != "POST" || request.contentType != "application/timestamp-query") {
            r.status = 415;
            return r;
        }
        r.contentType = "application/timestamp-reply";
        if (b == Behaviour::Garbage) {
            r.body = "this is no time-stamp reply";
            return r;
        }
        const QString query = workFile(QStringLiteral("query.tsq"));
        if (!writeBytes(query, b == Behaviour::WrongNonce || b == Behaviour::OtherImprint
                                   ? tampered(request.body, b)
                                   : request.body)) {
            r.status = 500;
            return r;
        }
        if (b == Behaviour::NoPurpose)
            r.body = resigned(reply(query, tsaConfig(), true));
        else
            r.body =
                reply(query,
                      b == Behaviour::Reject ? workFile(QStringLiteral("reject.cnf")) : tsaConfig(),
                      false);
        if (r.body.isEmpty())
            r.status = 500;
        return r;
    }

    QString tsaConfig() const { return tsaDir_ + QStringLiteral("/tsa.cnf"); }

    // openssl ts -reply on the query file: the reply, or with token only its token.
    QByteArray reply(const QString& query, const QString& config, bool token) {
        const QString out = workFile(QStringLiteral("reply.der"));
        QFile::remove(out);
        QStringList args{QStringLiteral("ts"),         QStringLiteral("-reply"),
                         QStringLiteral("-queryfile"), query,
                         QStringLiteral("-config"),    config,
                         QStringLiteral("-out"),       out};
        if (token)
            args << QStringLiteral("-token_out");
        return outputOf(runOpenSsl(args), out);
    }

    // The query with another nonce, or with its imprint over other data (OpenSSL's TS
    // structures, the rest of the query as it came).
    static QByteArray tampered(const QByteArray& query, Behaviour b) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(query.constData());
        std::unique_ptr<TS_REQ, Free> req(d2i_TS_REQ(nullptr, &p, query.size()));
        if (!req)
            return query; // openssl's own answer to a query it cannot read
        if (b == Behaviour::WrongNonce) {
            unsigned char bytes[8];
            RAND_bytes(bytes, sizeof bytes);
            bytes[0] |= 1; // never the client's by chance of a zero
            std::unique_ptr<ASN1_INTEGER, Free> nonce(ASN1_INTEGER_new());
            ASN1_STRING_set(nonce.get(), bytes, sizeof bytes);
            TS_REQ_set_nonce(req.get(), nonce.get());
        } else {
            const QByteArray other =
                QCryptographicHash::hash("other data", QCryptographicHash::Sha256);
            TS_MSG_IMPRINT_set_msg(
                TS_REQ_get_msg_imprint(req.get()),
                reinterpret_cast<unsigned char*>(const_cast<char*>(other.data())),
                int(other.size()));
        }
        unsigned char* out = nullptr;
        const int n = i2d_TS_REQ(req.get(), &out);
        QByteArray bytes(reinterpret_cast<const char*>(out), n > 0 ? n : 0);
        OPENSSL_free(out);
        return bytes;
    }

    // The token's TSTInfo signed again, with openssl cms (CAdES signing-certificate
    // attribute included, as a TSA's token has), by the certificate without the
    // timeStamping purpose, and wrapped as a granted reply by openssl ts.
    QByteArray resigned(const QByteArray& token) {
        const QString tok = workFile(QStringLiteral("token.der"));
        const QString tst = workFile(QStringLiteral("tstinfo.der"));
        const QString other = workFile(QStringLiteral("other-token.der"));
        const QString out = workFile(QStringLiteral("reply.der"));
        const QString signer = workFile(QStringLiteral("nopurpose/ocsp"));
        if (token.isEmpty() || !writeBytes(tok, token))
            return {};
        const QByteArray content = outputOf(runOpenSsl({"cms", "-verify", "-noverify", "-binary",
                                                        "-inform", "DER", "-in", tok, "-out", tst}),
                                            tst);
        if (content.isEmpty() || outputOf(runOpenSsl({"cms",
                                                      "-sign",
                                                      "-binary",
                                                      "-nodetach",
                                                      "-cades",
                                                      "-nosmimecap",
                                                      "-econtent_type",
                                                      "id-smime-ct-TSTInfo",
                                                      "-md",
                                                      "sha256",
                                                      "-signer",
                                                      signer + ".pem",
                                                      "-inkey",
                                                      signer + "-key.pem",
                                                      "-certfile",
                                                      caDir_ + "/ca.pem",
                                                      "-in",
                                                      tst,
                                                      "-outform",
                                                      "DER",
                                                      "-out",
                                                      other}),
                                          other)
                                     .isEmpty())
            return {};
        QFile::remove(out);
        return outputOf(runOpenSsl({"ts", "-reply", "-in", other, "-token_in", "-out", out}), out);
    }

    QString tsaDir_, caDir_;
};

} // namespace quill::test
