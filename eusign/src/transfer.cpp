#include "transfer.h"

#include "OpenSslOwned.h"
#include "socketwait.h"

#include <algorithm>
#include <mutex>

#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/httperr.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace eusign {
namespace {

using quill::openssl::Owned;

constexpr size_t kAnswerMax = size_t(1) << 20; // far beyond any token or OCSP answer

int remainingMs(Deadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
}

// Waits until the socket can be written (or read); false when the deadline passed first.
bool socketReady(BIO* socket, bool forWrite, Deadline deadline) {
    const int fd = BIO_get_fd(socket, nullptr);
    if (fd < 0)
        return false;
    const int ms = remainingMs(deadline);
    return ms > 0 && waitForSocket(fd, forWrite, ms);
}

// A TLS client context trusting the system's store and the trust folder's centres. Made
// again only when the trust folder's store is another one.
class TlsContexts {
public:
    SSL_CTX* contextFor(X509_STORE* trust) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ctx_ || trust != trust_.get()) {
            Owned<X509_STORE> held(trust && X509_STORE_up_ref(trust) ? trust : nullptr);
            SSL_CTX* made = make(trust);
            if (!made)
                return nullptr;
            SSL_CTX_free(ctx_);
            ctx_ = made;
            trust_ = std::move(held);
        }
        return SSL_CTX_up_ref(ctx_) ? ctx_ : nullptr;
    }
    ~TlsContexts() { SSL_CTX_free(ctx_); }

private:
    static SSL_CTX* make(X509_STORE* trust) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx)
            return nullptr;
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(ctx);
        // Only the folder's centres: a signer's own certificate there vouches for no server.
        STACK_OF(X509)* certs = trust ? X509_STORE_get1_all_certs(trust) : nullptr;
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        for (int i = 0; i < sk_X509_num(certs); ++i) {
            X509* cert = sk_X509_value(certs, i);
            if (X509_check_ca(cert) > 0)
                X509_STORE_add_cert(store, cert);
        }
        sk_X509_pop_free(certs, X509_free);
        ERR_clear_error();
        return ctx;
    }

    std::mutex mutex_;
    SSL_CTX* ctx_ = nullptr;
    Owned<X509_STORE> trust_;
};

TlsContexts& tlsContexts() {
    static TlsContexts t;
    return t;
}

// Why a server's certificate was refused, for the user.
std::string certificateRefusal(long verifyResult) {
    switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "сертификат сервера выдан недоверенным издателем";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "сертификат сервера выдан на другое имя";
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "сертификат сервера недействителен по сроку";
    default:
        return "сертификат сервера не прошел проверку";
    }
}

struct Url {
    int ssl = 0;
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    ~Url() {
        OPENSSL_free(host);
        OPENSSL_free(port);
        OPENSSL_free(path);
    }
    bool parse(const char* text) {
        if (OSSL_HTTP_parse_url(text, &ssl, nullptr, &host, &port, nullptr, &path, nullptr,
                                nullptr))
            return true;
        ERR_clear_error();
        return false;
    }
};

// A connection to host:port made without blocking: refused or unresolvable at once,
// TimedOut at the deadline.
HttpOutcome connectTo(const char* host, const char* port, Deadline deadline, Owned<BIO>& out) {
    Owned<BIO> bio(BIO_new_connect(host));
    if (!bio || !BIO_set_conn_port(bio.get(), port))
        return HttpOutcome::Unreachable;
    BIO_set_nbio(bio.get(), 1);
    for (;;) {
        if (BIO_do_connect(bio.get()) > 0) {
            out = std::move(bio);
            return HttpOutcome::Ok;
        }
        if (!BIO_should_retry(bio.get()))
            return HttpOutcome::Unreachable;
        if (!socketReady(bio.get(), true, deadline))
            return HttpOutcome::TimedOut;
    }
}

// TLS over the connection, the server's certificate checked for host; the chain's top BIO.
HttpResult startTls(Owned<BIO>& chain, BIO* socket, const char* host, X509_STORE* trust,
                    Deadline deadline) {
    SSL_CTX* ctx = tlsContexts().contextFor(trust);
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    SSL_CTX_free(ctx); // the SSL holds its own reference
    Owned<BIO> top(BIO_new(BIO_f_ssl()));
    if (!ssl || !top) {
        SSL_free(ssl);
        return {HttpOutcome::Unreachable, {}};
    }
    SSL_set_connect_state(ssl);
    // An address is checked against the certificate's IP entries, a name against its DNS
    // names, and only a name goes as SNI.
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2); // an IPv6 address as URLs write it
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
    const bool named = ip == nullptr;
    ASN1_OCTET_STRING_free(ip);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    const bool bound = named ? X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0) == 1 &&
                                   SSL_set_tlsext_host_name(ssl, name.c_str()) == 1
                             : X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1;
    BIO_set_ssl(top.get(), ssl, BIO_CLOSE);
    if (!bound)
        return {HttpOutcome::Unreachable, {}};
    BIO_push(top.get(), chain.release());
    chain = std::move(top);
    for (;;) {
        if (BIO_do_handshake(chain.get()) > 0)
            return {HttpOutcome::Ok, {}};
        if (!BIO_should_retry(chain.get()))
            break;
        if (!socketReady(socket, BIO_should_write(chain.get()), deadline))
            return {HttpOutcome::TimedOut, {}};
    }
    const long verified = SSL_get_verify_result(ssl);
    ERR_clear_error();
    return {HttpOutcome::TlsRefused, verified != X509_V_OK
                                         ? certificateRefusal(verified)
                                         : std::string("защищенное соединение не установлено")};
}

// What a failed exchange was, from OpenSSL's error queue.
HttpOutcome failureOf(unsigned long err) {
    if (ERR_GET_LIB(err) != ERR_LIB_HTTP)
        return HttpOutcome::Unreachable;
    switch (ERR_GET_REASON(err)) {
    case HTTP_R_FAILED_READING_DATA:
    case HTTP_R_ERROR_RECEIVING:
    case HTTP_R_ERROR_SENDING:
    case HTTP_R_SERVER_CANCELED_CONNECTION:
        return HttpOutcome::Unreachable;
    default:
        // A status other than 200, a wrong content type, a broken answer.
        return HttpOutcome::BadAnswer;
    }
}

// The request's DER as an ANY holding a SEQUENCE, which OpenSSL writes out as it stands.
bool setBody(OSSL_HTTP_REQ_CTX* rctx, const HttpPost& post) {
    ASN1_TYPE* body = ASN1_TYPE_new();
    ASN1_STRING* der = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    if (!body || !der ||
        !ASN1_STRING_set(der, post.body.data(), static_cast<int>(post.body.size()))) {
        ASN1_TYPE_free(body);
        ASN1_STRING_free(der);
        return false;
    }
    ASN1_TYPE_set(body, V_ASN1_SEQUENCE, der);
    const bool set = OSSL_HTTP_REQ_CTX_set1_req(rctx, post.contentType, ASN1_ITEM_rptr(ASN1_ANY),
                                                reinterpret_cast<const ASN1_VALUE*>(body)) == 1;
    ASN1_TYPE_free(body);
    return set;
}

HttpOutcome exchange(BIO* chain, BIO* socket, const Url& url, bool viaHttpProxy,
                     const HttpPost& post, Deadline deadline, std::vector<uint8_t>& answer) {
    OSSL_HTTP_REQ_CTX* rctx = OSSL_HTTP_REQ_CTX_new(chain, chain, 0);
    const std::string defaultPort = url.ssl ? "443" : "80";
    const std::string hostHeader =
        std::string(url.host) + (defaultPort == url.port ? "" : ":" + std::string(url.port));
    // A plain-http proxy gets the absolute address in the request line.
    const bool ready =
        rctx &&
        OSSL_HTTP_REQ_CTX_set_request_line(rctx, 1, viaHttpProxy ? url.host : nullptr,
                                           viaHttpProxy ? url.port : nullptr, url.path) &&
        OSSL_HTTP_REQ_CTX_add1_header(rctx, "Host", hostHeader.c_str()) &&
        OSSL_HTTP_REQ_CTX_set_expected(rctx, post.expectedType, 1, 0, 0) && setBody(rctx, post);
    HttpOutcome outcome = ready ? HttpOutcome::Ok : HttpOutcome::Unreachable;
    if (ready)
        OSSL_HTTP_REQ_CTX_set_max_response_length(rctx, kAnswerMax);
    while (outcome == HttpOutcome::Ok) {
        const int rv = OSSL_HTTP_REQ_CTX_nbio(rctx);
        if (rv == 1)
            break;
        if (rv == 0)
            outcome = failureOf(ERR_peek_last_error());
        else if (!socketReady(socket, BIO_should_write(chain), deadline))
            outcome = HttpOutcome::TimedOut;
    }
    if (outcome == HttpOutcome::Ok) {
        char* bytes = nullptr;
        const long n = BIO_get_mem_data(OSSL_HTTP_REQ_CTX_get0_mem_bio(rctx), &bytes);
        answer.assign(bytes, bytes + (n > 0 ? n : 0));
    }
    OSSL_HTTP_REQ_CTX_free(rctx);
    return outcome;
}

} // namespace

HttpResult httpPost(const std::string& address, const HttpPost& post, const std::string& proxy,
                    X509_STORE* trust, Deadline deadline, std::vector<uint8_t>& answer) {
    Url url;
    if (!url.parse(address.c_str()))
        return {HttpOutcome::Unsupported, {}};
    // The deployment's proxy, else the environment's; none for the hosts no_proxy names.
    const char* viaProxy =
        OSSL_HTTP_adapt_proxy(proxy.empty() ? nullptr : proxy.c_str(), nullptr, url.host, url.ssl);
    Url proxyUrl;
    if (viaProxy && !proxyUrl.parse(viaProxy))
        return {HttpOutcome::Unsupported, {}};
    Owned<BIO> chain;
    HttpResult result;
    result.outcome = viaProxy ? connectTo(proxyUrl.host, proxyUrl.port, deadline, chain)
                              : connectTo(url.host, url.port, deadline, chain);
    BIO* socket = chain.get();
    if (result.outcome == HttpOutcome::Ok && viaProxy && url.ssl) {
        // The tunnel through the proxy; OpenSSL counts its time-out in whole seconds.
        const int seconds = std::max(1, (remainingMs(deadline) + 999) / 1000);
        if (OSSL_HTTP_proxy_connect(socket, url.host, url.port, nullptr, nullptr, seconds, nullptr,
                                    nullptr) != 1)
            result.outcome =
                remainingMs(deadline) == 0 ? HttpOutcome::TimedOut : HttpOutcome::Unreachable;
    }
    if (result.outcome == HttpOutcome::Ok && url.ssl)
        result = startTls(chain, socket, url.host, trust, deadline);
    if (result.outcome == HttpOutcome::Ok)
        result.outcome =
            exchange(chain.get(), socket, url, viaProxy && !url.ssl, post, deadline, answer);
    ERR_clear_error();
    return result;
}

} // namespace eusign
