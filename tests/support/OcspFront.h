#pragma once
// An OCSP responder for a key tool centre that can misbehave. Each request is answered by
// the openssl command itself (`openssl ocsp -index ... -reqin REQ -respout RESP`) wherever
// openssl can give the faulty answer: from the centre's index (good, revoked), from an empty
// index (unknown), signed by a stranger's responder certificate, or to a request whose nonce
// was changed. What openssl never gives is made with OpenSSL's OCSP structures: tryLater, an
// answer whose signature was taken away, an answer whose nextUpdate has passed. The server
// runs on its own thread (LoopbackHttpThread.h), so a blocking client can call it from the
// test's thread.
#include "KeyToolRun.h"
#include "MisbehavingPeer.h"

#include <QFileInfo>

#include <openssl/ocsp.h>
#include <openssl/pem.h>

namespace quill::test {

enum class OcspBehaviour {
    Good,         // the centre's index: good, revoked, unknown as it says
    Unknown,      // every certificate unknown
    TryLater,     // responseStatus tryLater, no answer
    Unsigned,     // a good answer with its signature taken away
    Stranger,     // signed by the responder certificate of another centre
    Stale,        // thisUpdate two days ago, nextUpdate a day ago
    NonceChanged, // answers a copy of the request that carries another nonce
    Drop,         // closes the connection without a word
    Garbage,      // HTTP 200 with a body that is no OCSP response
};

class OcspFront : public MisbehavingPeer<OcspBehaviour> {
public:
    using Behaviour = OcspBehaviour;

    // caDir: the centre; its answers are signed with signerDir/ocsp.pem and its key
    // (quillbox-keytool ocsp-signer; signerDir defaults to caDir), else by the centre.
    explicit OcspFront(const QString& caDir, const QString& signerDir = QString()) : caDir_(caDir) {
        const QString dir = signerDir.isEmpty() ? caDir : signerDir;
        const bool own = QFileInfo::exists(dir + QStringLiteral("/ocsp.pem"));
        signer_ = own ? dir + QStringLiteral("/ocsp.pem") : caDir + QStringLiteral("/ca.pem");
        signerKey_ =
            own ? dir + QStringLiteral("/ocsp-key.pem") : caDir + QStringLiteral("/ca-key.pem");
    }

    // Makes the stranger's centre and starts listening; false with the reason in *error.
    bool start(QString* error) {
        const QString stranger = workFile(QStringLiteral("stranger"));
        if (!work_.isValid() || !writeBytes(workFile(QStringLiteral("empty-index.txt")), {}) ||
            !runKeyTool({QStringLiteral("ca"), QStringLiteral("--dir"), stranger,
                         QStringLiteral("--cn"), QStringLiteral("Чужой ЦСК")},
                        QByteArray(), error) ||
            !runKeyTool({QStringLiteral("ocsp-signer"), QStringLiteral("--ca"), stranger},
                        QByteArray(), error))
            return false;
        return serve([this](const HttpRequest& r) { return answer(r); }, error);
    }
    ~OcspFront() { stopServing(); }

    QString url() const { return serverUrl(QStringLiteral("/")); }

private:
    struct Free {
        void operator()(OCSP_REQUEST* p) const { OCSP_REQUEST_free(p); }
        void operator()(OCSP_RESPONSE* p) const { OCSP_RESPONSE_free(p); }
        void operator()(OCSP_BASICRESP* p) const { OCSP_BASICRESP_free(p); }
        void operator()(X509* p) const { X509_free(p); }
        void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
        void operator()(BIO* p) const { BIO_free(p); }
        void operator()(ASN1_TIME* p) const { ASN1_TIME_free(p); }
    };
    template <class T> using Own = std::unique_ptr<T, Free>;

    template <class T, class Encode> static QByteArray der(T* object, Encode encode) {
        unsigned char* out = nullptr;
        const int n = object ? encode(object, &out) : 0;
        QByteArray bytes(reinterpret_cast<const char*>(out), n > 0 ? n : 0);
        OPENSSL_free(out);
        return bytes;
    }

    HttpReply answer(const HttpRequest& request) {
        HttpReply reply;
        reply.contentType = "application/ocsp-response";
        QByteArray der = request.body;
        if (request.method == "GET") // RFC 6960 A.1: the request in Base64 after the last '/'
            der = QByteArray::fromBase64(QByteArray::fromPercentEncoding(
                request.target.mid(request.target.lastIndexOf('/') + 1)));
        const Behaviour b = behaviour();
        if (b == Behaviour::Drop)
            return HttpReply::dropped();
        if (b == Behaviour::Garbage) {
            reply.body = "this is no OCSP response";
            return reply;
        }
        if (b == Behaviour::TryLater) {
            Own<OCSP_RESPONSE> r(OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr));
            reply.body = OcspFront::der(r.get(), i2d_OCSP_RESPONSE);
            return reply;
        }
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
        Own<OCSP_REQUEST> req(d2i_OCSP_REQUEST(nullptr, &p, der.size()));
        if (!req) {
            reply.status = 400;
            return reply;
        }
        if (b == Behaviour::Stale) {
            reply.body = staleAnswer(req.get());
        } else {
            if (b == Behaviour::NonceChanged) {
                const int at = OCSP_REQUEST_get_ext_by_NID(req.get(), NID_id_pkix_OCSP_Nonce, -1);
                if (at >= 0)
                    X509_EXTENSION_free(OCSP_REQUEST_delete_ext(req.get(), at));
                OCSP_request_add1_nonce(req.get(), nullptr, 16);
            }
            reply.body = fromOpenSsl(OcspFront::der(req.get(), i2d_OCSP_REQUEST), b);
            if (b == Behaviour::Unsigned)
                reply.body = withoutSignature(reply.body);
        }
        if (reply.body.isEmpty())
            reply.status = 500;
        return reply;
    }

    // The answer of `openssl ocsp` to the request, from the index the behaviour names.
    QByteArray fromOpenSsl(const QByteArray& request, Behaviour b) {
        const QString in = workFile(QStringLiteral("request.der"));
        const QString out = workFile(QStringLiteral("response.der"));
        const QString stranger = workFile(QStringLiteral("stranger"));
        QFile::remove(out);
        if (!writeBytes(in, request))
            return {};
        const bool strange = b == Behaviour::Stranger;
        const CommandRun run = runOpenSsl(
            {QStringLiteral("ocsp"), QStringLiteral("-index"),
             b == Behaviour::Unknown ? workFile(QStringLiteral("empty-index.txt"))
                                     : caDir_ + QStringLiteral("/index.txt"),
             QStringLiteral("-CA"), caDir_ + QStringLiteral("/ca.pem"), QStringLiteral("-rsigner"),
             strange ? stranger + QStringLiteral("/ocsp.pem") : signer_, QStringLiteral("-rkey"),
             strange ? stranger + QStringLiteral("/ocsp-key.pem") : signerKey_,
             QStringLiteral("-nmin"), QStringLiteral("5"), QStringLiteral("-reqin"), in,
             QStringLiteral("-respout"), out});
        return outputOf(run, out);
    }

    // The same answer with an empty signature value: signed by nobody.
    static QByteArray withoutSignature(const QByteArray& response) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(response.constData());
        Own<OCSP_RESPONSE> r(d2i_OCSP_RESPONSE(nullptr, &p, response.size()));
        Own<OCSP_BASICRESP> basic(r ? OCSP_response_get1_basic(r.get()) : nullptr);
        if (!basic)
            return {};
        ASN1_STRING_set(const_cast<ASN1_OCTET_STRING*>(OCSP_resp_get0_signature(basic.get())), "",
                        0);
        Own<OCSP_RESPONSE> out(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
        return der(out.get(), i2d_OCSP_RESPONSE);
    }

    // "good" for every certificate asked about, signed by the responder, with the request's
    // nonce, but thisUpdate two days and nextUpdate one day in the past.
    QByteArray staleAnswer(OCSP_REQUEST* req) {
        Own<BIO> cb(BIO_new_file(signer_.toLocal8Bit().constData(), "r"));
        Own<BIO> kb(BIO_new_file(signerKey_.toLocal8Bit().constData(), "r"));
        Own<X509> cert(cb ? PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr) : nullptr);
        Own<EVP_PKEY> key(kb ? PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr)
                             : nullptr);
        Own<OCSP_BASICRESP> basic(OCSP_BASICRESP_new());
        Own<ASN1_TIME> thisUpdate(X509_gmtime_adj(nullptr, -2 * 86400));
        Own<ASN1_TIME> nextUpdate(X509_gmtime_adj(nullptr, -86400));
        if (!cert || !key || !basic || !thisUpdate || !nextUpdate)
            return {};
        for (int i = 0; i < OCSP_request_onereq_count(req); ++i) {
            OCSP_CERTID* id = OCSP_onereq_get0_id(OCSP_request_onereq_get0(req, i));
            if (!OCSP_basic_add1_status(basic.get(), id, V_OCSP_CERTSTATUS_GOOD, 0, nullptr,
                                        thisUpdate.get(), nextUpdate.get()))
                return {};
        }
        if (OCSP_copy_nonce(basic.get(), req) <= 0 ||
            !OCSP_basic_sign(basic.get(), cert.get(), key.get(), EVP_sha256(), nullptr, 0))
            return {};
        Own<OCSP_RESPONSE> out(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
        return der(out.get(), i2d_OCSP_RESPONSE);
    }

    QString caDir_, signer_, signerKey_;
};

} // namespace quill::test
