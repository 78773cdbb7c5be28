/*
 * Plays the network side of the tests: certificates and CRLs are made in process with OpenSSL,
 * while time-stamp and most OCSP answers come from the openssl command behind a loopback HTTP
 * server. A request arrives on the server's thread and goes to the peer's reply, which may alter
 * the query, runs the command on temporary files and may alter the answer, as the current fault
 * asks. The test's thread steers this through atomics and, for the OCSP index, under a mutex. An
 * empty reply stands for failure and reaches the client as HTTP 500.
 */
#include "netpeers.h"

#include "OpenSslOwned.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

using quill::openssl::Owned;

namespace {

// Standalone helpers: the peers serve the benchmark as well as the tests.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Blocks for up to 60 seconds without needing an event loop, so it works on the server's thread. A
// command that cannot start, crashes, runs too long or exits nonzero gives false.
bool runOpenssl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A file that cannot be opened or parsed gives an empty result, which issueCert and writeCrl check
// before going on.
Owned<X509> readCert(const QString& path) {
    Owned<BIO> bio(BIO_new_file(QFile::encodeName(path).constData(), "rb"));
    return Owned<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Owned<EVP_PKEY> readKey(const QString& path) {
    Owned<BIO> bio(BIO_new_file(QFile::encodeName(path).constData(), "rb"));
    return Owned<EVP_PKEY>(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                               : nullptr);
}

// The context lets the value refer to both certificates: "hash" is computed from the subject's
// public key and "keyid" is taken from the issuer. The subject's key must therefore be set before
// this is called. X509_add_ext stores a copy, so the extension is freed here.
bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1);
}

// The bytes of a DER object through its d2i, changed by edit, encoded again.
template <class T>
QByteArray edited(const QByteArray& der, T* (*decode)(T**, const unsigned char**, long),
                  int (*encode)(const T*, unsigned char**), void (*release)(T*),
                  const std::function<void(T*)>& edit) {
    // Decoding advances this pointer, so der itself is untouched. Bytes that do not parse skip
    // edit and give an empty array.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    T* object = decode(nullptr, &p, der.size());
    QByteArray out;
    if (object) {
        edit(object);
        quill::openssl::derOf(object, encode, out);
        release(object);
    }
    return out;
}

} // namespace

LoopbackHttp::LoopbackHttp(QByteArray contentType, Handler handler)
    : contentType_(std::move(contentType)), handler_(std::move(handler)) {
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // reads it back. If any step fails, the constructor returns with port_ still 0 and no thread
    // started.
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttp::~LoopbackHttp() {
    // The thread is joined before the socket is closed, so serve never polls a closed descriptor.
    // The wait can last as long as a read timeout or a handler that is still running its command.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

QString LoopbackHttp::url() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

void LoopbackHttp::serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The short timeout lets the loop notice stop_ while no client connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            continue;
        QByteArray in;
        char buffer[4096];
        qsizetype bodyAt = -1, length = 0;
        while (!stop_) {
            pollfd r{fd, POLLIN, 0};
            // Two seconds of silence or a closed connection end the reading. If the headers were
            // complete by then, the handler still gets whatever part of the body arrived;
            // otherwise the connection is closed without an answer.
            if (::poll(&r, 1, 2000) <= 0)
                break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            in.append(buffer, n);
            // Finds the blank line once, then waits for the declared body. With "POST / HTTP/1.0",
            // "Content-Length: 3" and body "abc", the blank line's marker is found at 34, bodyAt
            // becomes 38 and reading stops at 41 bytes. Without a Content-Length the length stays
            // 0 and the body is taken as empty.
            if (bodyAt < 0 && (bodyAt = in.indexOf("\r\n\r\n")) >= 0) {
                bodyAt += 4;
                for (const QByteArray& line : in.left(bodyAt).split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
            }
            if (bodyAt >= 0 && in.size() >= bodyAt + length)
                break;
        }
        // Counted before the handler runs, so a request shows up even while its answer is stalled
        // or when its headers were cut short.
        ++requests;
        if (bodyAt >= 0) {
            // The handler runs before the deadline is set, so stallMs comes on top of the
            // command's own time.
            const QByteArray body = handler_(in.mid(bodyAt, length));
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs.load());
            // A stall ends early when the client gives up, so the next request is heard.
            while (!stop_ && std::chrono::steady_clock::now() < until) {
                pollfd r{fd, POLLIN | POLLRDHUP, 0};
                char peek;
                // Peeking leaves unread bytes in place; a result of 0 means the client closed its
                // side. The 10 ms poll paces the loop while nothing happens.
                if (::poll(&r, 1, 10) > 0 && ::recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                    break;
            }
            const QByteArray head =
                body.isEmpty()
                    ? QByteArray("HTTP/1.0 500 Error\r\nContent-Length: 0\r\n\r\n")
                    : "HTTP/1.0 200 OK\r\nContent-Type: " + contentType_ +
                          "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
            const QByteArray out = head + body;
            qsizetype sent = 0;
            while (sent < out.size()) {
                // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
                // client into an error return instead of a SIGPIPE that would end the test
                // program.
                const ssize_t n =
                    ::send(fd, out.constData() + sent, size_t(out.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
        }
        ::close(fd);
    }
}

// Makes a new P-256 key, certifies it with the centre's key and writes certificate, key and
// PKCS#12 bundle. The order matters: names and public key first, then the extensions derived from
// them, then the signature over the whole.
bool issueCert(const QString& caDir, const QString& dir, const QString& name, long serial,
               const IssueOptions& o, IssuedCert& out, const QByteArray& p12Password) {
    Owned<X509> ca = readCert(caDir + "/ca.pem");
    Owned<EVP_PKEY> caKey = readKey(caDir + "/ca-key.pem");
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    Owned<X509> cert(X509_new());
    if (!ca || !caKey || !key || !cert)
        return false;
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity starts an hour back, so small clock differences do not matter. A negative
    // validSeconds gives an already expired certificate: -60 leaves a window of 59 minutes that
    // ended a minute ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(o.validSeconds));
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(o.cn.constData()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
    X509_set_pubkey(cert.get(), key.get());
    bool ok = addExt(cert.get(), ca.get(), NID_basic_constraints,
                     o.ca ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
              addExt(cert.get(), ca.get(), NID_key_usage,
                     o.ca ? "critical,keyCertSign,cRLSign"
                          : "critical,digitalSignature,nonRepudiation") &&
              addExt(cert.get(), ca.get(), NID_subject_key_identifier, "hash") &&
              addExt(cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
    if (!o.extendedKeyUsage.isEmpty())
        ok = ok && addExt(cert.get(), ca.get(), NID_ext_key_usage, o.extendedKeyUsage.constData());
    if (!o.ocspUrl.isEmpty())
        ok = ok &&
             addExt(cert.get(), ca.get(), NID_info_access, ("OCSP;URI:" + o.ocspUrl).constData());
    // Nothing in the certificate may change after this, since the signature covers the extensions
    // too.
    if (!ok || !X509_sign(cert.get(), caKey.get(), EVP_sha256()))
        return false;
    out.certFile = dir + "/" + name + ".pem";
    out.keyFile = dir + "/" + name + "-key.pem";
    out.p12File = dir + "/" + name + ".p12";
    Owned<BIGNUM> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr));
    char* hex = bn ? BN_bn2hex(bn.get()) : nullptr;
    out.serialHex = hex ? QByteArray(hex) : QByteArray();
    OPENSSL_free(hex);
    // Keeps whole bytes: serial 9001 is already "2329", while a lone "0" becomes "00".
    // OcspPeer::setStatus compares and writes this string as it stands, so digits and case must
    // match.
    if (out.serialHex.size() % 2)
        out.serialHex.prepend('0');
    QDir().mkpath(dir);
    Owned<BIO> cb(BIO_new_file(QFile::encodeName(out.certFile).constData(), "wb"));
    Owned<BIO> kb(BIO_new_file(QFile::encodeName(out.keyFile).constData(), "wb"));
    Owned<BIO> pb(BIO_new_file(QFile::encodeName(out.p12File).constData(), "wb"));
    STACK_OF(X509)* chain = sk_X509_new_null();
    // The stack borrows ca without taking a reference, so sk_X509_free releases just the stack;
    // freeing its elements as well would release ca twice.
    sk_X509_push(chain, ca.get());
    Owned<PKCS12> p12(PKCS12_create(p12Password.constData(), nullptr, key.get(), cert.get(), chain,
                                    0, 0, 0, 0, 0));
    sk_X509_free(chain);
    ok = cb && kb && pb && p12 && PEM_write_bio_X509(cb.get(), cert.get()) &&
         PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) &&
         i2d_PKCS12_bio(pb.get(), p12.get());
    // Leftover errors would otherwise stay in this thread's OpenSSL queue and could be taken for
    // those of a later call.
    ERR_clear_error();
    return ok;
}

// http_ is declared last, so its thread starts after the other members exist and is joined before
// they are destroyed. It already runs while the body below makes the certificates, but callers
// learn the URL after construction.
TsaPeer::TsaPeer(const QString& caDir, const QString& dir)
    : dir_(dir),
      http_("application/timestamp-reply", [this](const QByteArray& q) { return reply(q); }) {
    QDir().mkpath(dir);
    IssueOptions good;
    good.cn = "Test TSA";
    good.extendedKeyUsage = "critical,timeStamping";
    IssueOptions loose = good;
    loose.cn = "Loose TSA";
    loose.extendedKeyUsage = "clientAuth";
    config_ = dir + "/tsa.cnf";
    // No further policies are listed, so a request for one other than the default is rejected; the
    // Reject fault relies on this.
    const QByteArray cnf = "[tsa]\ndefault_tsa = tsa_config\n[tsa_config]\n"
                           "serial = " +
                           QFile::encodeName(dir) +
                           "/serial\n"
                           "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                           "digests = sha256, sha384, sha512\ness_cert_id_alg = sha256\n"
                           "accuracy = secs:1\nordering = no\ntsa_name = no\n"
                           "ess_cert_id_chain = no\n";
    // Stops at the first failure and leaves ready_ false. The serial file must exist with a hex
    // number, which openssl ts advances as it issues tokens.
    ready_ = issueCert(caDir, dir, "tsa", 9001, good, tsa_) &&
             issueCert(caDir, dir, "loose-tsa", 9002, loose, noPurpose_) &&
             writeAll(config_, cnf) && writeAll(dir + "/serial", "01\n");
}

// Runs on the server's thread. OtherNonce, OtherImprint and Reject change the query, so openssl
// itself gives a well-formed answer to a question the client did not ask. NoPurpose changes the
// answer instead. The fault is read once, so a switch during a reply takes effect on the next
// request.
QByteArray TsaPeer::reply(const QByteArray& query) {
    QByteArray q = query;
    const int f = fault.load();
    if (f == OtherNonce || f == OtherImprint || f == Reject) {
        q = edited<TS_REQ>(query, d2i_TS_REQ, i2d_TS_REQ, TS_REQ_free, [f](TS_REQ* req) {
            if (f == OtherNonce) {
                Owned<ASN1_INTEGER> n(ASN1_INTEGER_new());
                ASN1_INTEGER_set(n.get(), 424242);
                TS_REQ_set_nonce(req, n.get());
            } else if (f == OtherImprint) {
                // This points into the request, so the change is made in place. The digest
                // algorithm stays as it was; 32 random bytes fit a SHA-256 imprint.
                TS_MSG_IMPRINT* mi = TS_REQ_get_msg_imprint(req);
                unsigned char other[32];
                RAND_bytes(other, sizeof other);
                TS_MSG_IMPRINT_set_msg(mi, other, sizeof other);
            } else {
                // A policy the TSA does not serve: `openssl ts` answers "rejection".
                Owned<ASN1_OBJECT> policy(OBJ_txt2obj("1.2.3.4.99", 1));
                TS_REQ_set_policy_id(req, policy.get());
            }
        });
    }
    QTemporaryFile in(dir_ + "/q-XXXXXX"), out(dir_ + "/r-XXXXXX");
    if (!in.open() || !out.open() || in.write(q) != q.size())
        return {};
    // The command reads the file by name, so buffered bytes must reach it first.
    in.flush();
    if (!runOpenssl({"ts", "-reply", "-config", config_, "-queryfile", in.fileName(), "-signer",
                     tsa_.certFile, "-inkey", tsa_.keyFile, "-out", out.fileName()}))
        return {};
    QByteArray answer = readAll(out.fileName());
    if (f != NoPurpose)
        return answer;
    // The same time-stamp information, signed with a certificate that may not time-stamp:
    // `openssl ts` itself refuses such a signer.
    Owned<X509> cert = readCert(noPurpose_.certFile);
    Owned<EVP_PKEY> key = readKey(noPurpose_.keyFile);
    return edited<TS_RESP>(answer, d2i_TS_RESP, i2d_TS_RESP, TS_RESP_free, [&](TS_RESP* resp) {
        QByteArray info;
        quill::openssl::derOf(TS_RESP_get_tst_info(resp), i2d_TS_TST_INFO, info);
        // The BIO reads info's memory without copying it, so info must outlive it.
        Owned<BIO> data(BIO_new_mem_buf(info.constData(), int(info.size())));
        // CMS_PARTIAL puts off the digest until CMS_final, leaving time to set the content type
        // and add the signer. CMS_CADES adds the signing-certificate attribute that time-stamp
        // tokens carry.
        const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_CADES | CMS_NOSMIMECAP;
        Owned<CMS_ContentInfo> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
        CMS_set1_eContentType(cms.get(), OBJ_nid2obj(NID_id_smime_ct_TSTInfo));
        CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), flags);
        CMS_final(cms.get(), data.get(), nullptr, flags);
        QByteArray der;
        quill::openssl::derOf(cms.get(), i2d_CMS_ContentInfo, der);
        // TS_RESP holds its token as PKCS7, so the CMS structure is converted by encoding it and
        // decoding the same bytes.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
        PKCS7* token = d2i_PKCS7(nullptr, &p, der.size());
        // TS_RESP_set_tst_info frees the old token and information and takes over the new ones.
        // Passing the current information without a copy would leave the response holding freed
        // memory.
        TS_TST_INFO* tst = TS_TST_INFO_dup(TS_RESP_get_tst_info(resp));
        TS_RESP_set_tst_info(resp, token, tst);
    });
}

OcspPeer::OcspPeer(const QString& caDir, const QString& foreignCaDir, const QString& dir)
    : caDir_(caDir), foreignCaDir_(foreignCaDir), dir_(dir),
      http_("application/ocsp-response", [this](const QByteArray& r) { return reply(r); }) {
    QDir().mkpath(dir);
    // The responder needs an index file even when it has no entries; with an empty one a serial is
    // answered as unknown.
    writeAll(dir + "/index.txt", QByteArray());
}

void OcspPeer::setStatus(const QByteArray& serialHex, char state, const QDateTime& revokedAt) {
    // reply holds the same lock while its command runs, so the index cannot change under the
    // responder. A call made during a reply waits for it to finish.
    std::lock_guard<std::mutex> lock(mutex_);
    const QByteArray expiry = "491231235959Z";
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        // Fields are tab separated: state, expiry, revocation time, serial, file, subject, so the
        // serial is number 3 counted from 0. Removal shifts the later lines down, hence the step
        // back.
        if (lines_[i].split('\t').value(3) == serialHex)
            lines_.removeAt(i--);
    }
    const bool revoked = state == 'R';
    // Serial "2329" with 'V' leaves the revocation field empty, so two tabs stand before the
    // serial. With 'R' it holds the UTC time, 4 March 2025 05:06:07 giving "250304050607Z". State
    // 0 has dropped the old line above and adds none.
    if (state)
        lines_ << (revoked ? "R\t" + expiry + "\t" +
                                 revokedAt.toUTC().toString("yyMMddHHmmss").toLatin1() + "Z"
                           : "V\t" + expiry + "\t") +
                      "\t" + serialHex + "\tunknown\t/CN=Test " + serialHex;
    writeAll(dir_ + "/index.txt", lines_.isEmpty() ? QByteArray() : lines_.join('\n') + '\n');
}

QByteArray OcspPeer::reply(const QByteArray& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int f = fault.load();
    if (f == TryLater) {
        // This answer carries a status and no signed body, so no command is needed.
        Owned<OCSP_RESPONSE> r(OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr));
        QByteArray der;
        quill::openssl::derOf(r.get(), i2d_OCSP_RESPONSE, der);
        return der;
    }
    QByteArray req = request;
    if (f == OtherNonce) {
        req = edited<OCSP_REQUEST>(
            request, d2i_OCSP_REQUEST, i2d_OCSP_REQUEST, OCSP_REQUEST_free, [](OCSP_REQUEST* r) {
                // Without a nonce in the request the index is -1, nothing is removed, and a random
                // nonce is still added. The responder copies the nonce it sees, so the signed
                // answer does not match the client's.
                const int at = OCSP_REQUEST_get_ext_by_NID(r, NID_id_pkix_OCSP_Nonce, -1);
                X509_EXTENSION_free(OCSP_REQUEST_delete_ext(r, at));
                OCSP_request_add1_nonce(r, nullptr, -1);
            });
    }
    QTemporaryFile in(dir_ + "/q-XXXXXX"), out(dir_ + "/r-XXXXXX");
    if (!in.open() || !out.open() || in.write(req) != req.size())
        return {};
    in.flush();
    // Stranger changes the signer while -CA stays the same, so the answer covers the right
    // certificate under the wrong centre's signature.
    const QString signer = f == Stranger ? foreignCaDir_ : caDir_;
    QStringList args = {"ocsp",
                        "-index",
                        dir_ + "/index.txt",
                        "-CA",
                        caDir_ + "/ca.pem",
                        "-rsigner",
                        signer + "/ca.pem",
                        "-rkey",
                        signer + "/ca-key.pem",
                        "-reqin",
                        in.fileName(),
                        "-respout",
                        out.fileName(),
                        "-ndays",
                        "1"};
    // With no certificates appended, the signature is the last field of the answer, so the byte
    // changed below belongs to it and the structure still parses.
    if (f == Corrupt)
        args << "-resp_no_certs";
    if (!runOpenssl(args))
        return {};
    QByteArray answer = readAll(out.fileName());
    if (f == Corrupt && !answer.isEmpty()) {
        answer[answer.size() - 1] = char(answer[answer.size() - 1] ^ 0x5a);
    } else if (f == Stale) {
        // Dated two days back, valid until yesterday, signed again by the centre.
        Owned<X509> ca = readCert(caDir_ + "/ca.pem");
        Owned<EVP_PKEY> key = readKey(caDir_ + "/ca-key.pem");
        const unsigned char* p = reinterpret_cast<const unsigned char*>(answer.constData());
        Owned<OCSP_RESPONSE> r(d2i_OCSP_RESPONSE(nullptr, &p, answer.size()));
        Owned<OCSP_BASICRESP> basic(r ? OCSP_response_get1_basic(r.get()) : nullptr);
        if (!basic)
            return {};
        // These point into basic, so adjusting them changes the answer in place. nextUpdate is
        // present because the command ran with -ndays 1. Just the first entry is dated back, which
        // suits a request about one certificate.
        ASN1_GENERALIZEDTIME *thisUpdate = nullptr, *nextUpdate = nullptr;
        OCSP_single_get0_status(OCSP_resp_get0(basic.get(), 0), nullptr, nullptr, &thisUpdate,
                                &nextUpdate);
        X509_gmtime_adj(thisUpdate, -2 * 86400);
        X509_gmtime_adj(nextUpdate, -86400);
        // The new dates break the responder's signature, so the answer must be signed again to be
        // stale but otherwise valid.
        OCSP_basic_sign(basic.get(), ca.get(), key.get(), EVP_sha256(), nullptr, 0);
        Owned<OCSP_RESPONSE> resigned(
            OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
        answer.clear();
        quill::openssl::derOf(resigned.get(), i2d_OCSP_RESPONSE, answer);
    }
    return answer;
}

bool writeCrl(const QString& caDir, const QString& file,
              const QList<QPair<QByteArray, QDateTime>>& revoked, bool expired, bool pem) {
    Owned<X509> ca = readCert(caDir + "/ca.pem");
    Owned<EVP_PKEY> key = readKey(caDir + "/ca-key.pem");
    X509_CRL* crl = X509_CRL_new();
    if (!ca || !key || !crl)
        return false;
    // Counted from zero: 1 means a v2 CRL.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca.get()));
    // An expired list runs from two days ago to one day ago, a current one from a minute ago until
    // this time tomorrow.
    Owned<ASN1_TIME> last(X509_gmtime_adj(nullptr, expired ? -2 * 86400 : -60));
    Owned<ASN1_TIME> next(X509_gmtime_adj(nullptr, expired ? -86400 : 86400));
    X509_CRL_set1_lastUpdate(crl, last.get());
    X509_CRL_set1_nextUpdate(crl, next.get());
    for (const auto& r : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        BIGNUM* bn = nullptr;
        // Reads the serial as IssuedCert::serialHex gives it, so "2329" becomes 9001; BN_hex2bn
        // allocates the number because bn is null.
        BN_hex2bn(&bn, r.first.constData());
        Owned<ASN1_INTEGER> serial(BN_to_ASN1_INTEGER(bn, nullptr));
        BN_free(bn);
        Owned<ASN1_TIME> when(ASN1_TIME_set(nullptr, r.second.toSecsSinceEpoch()));
        X509_REVOKED_set_serialNumber(entry, serial.get());
        X509_REVOKED_set_revocationDate(entry, when.get());
        // The list takes over the entry, which is freed with crl, while the serial and date were
        // copied into it and are released by their owners. An empty revoked list gives a CRL
        // without entries.
        X509_CRL_add0_revoked(crl, entry);
    }
    // Sorting reorders the entries the signature covers, so it must come before signing.
    X509_CRL_sort(crl);
    const bool signedOk = X509_CRL_sign(crl, key.get(), EVP_sha256()) > 0;
    Owned<BIO> bio(BIO_new_file(QFile::encodeName(file).constData(), "wb"));
    const bool ok =
        signedOk && bio &&
        (pem ? PEM_write_bio_X509_CRL(bio.get(), crl) : i2d_X509_CRL_bio(bio.get(), crl));
    X509_CRL_free(crl);
    ERR_clear_error();
    return ok;
}
