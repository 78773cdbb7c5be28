/*
 * Builds the parts shared by certificate-making code: PEM text, extensions, serial numbers,
 * validity times and the loaded centre key pair. A new certificate goes through prepareCert first,
 * then addExtension and addStatusPointers, and is signed by the caller last. Failures come back as
 * false, null or empty text, and opensslError turns OpenSSL's error queue into a message. Apart
 * from that queue, the functions share no state.
 */
#include "CertBuild.h"

#include "CalendarTime.h"

#include <cctype>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace keytool::build {
namespace {

// The bytes belong to the BIO, so they are copied out here before the caller's Owned wrapper frees
// it.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n > 0 ? n : 0));
}

// Only the characters a URL is written with and no comma: the value goes through OpenSSL's
// extension syntax, where a comma would start another name.
bool plainUrl(const std::string& url) {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return false;
    for (unsigned char c : url) {
        if (c <= ' ' || c >= 0x7F || c == ',')
            return false;
    }
    return true;
}

} // namespace

std::string opensslError(const std::string& what) {
    unsigned long e = ERR_get_error();
    // Dropping the rest of the queue keeps a later failure from being reported with this one's
    // leftovers.
    ERR_clear_error();
    if (e == 0)
        return what;
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return what + ": " + buf;
}

std::string certPem(X509* cert) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), cert))
        return std::string();
    return bioText(bio.get());
}

std::string keyPem(EVP_PKEY* key) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
        return std::string();
    return bioText(bio.get());
}

// The nodb context has no configuration behind it, so a value cannot refer to a named section.
// "hash" reads the subject's public key, and "keyid" reads the issuer's subject key identifier, so
// both must be in place before the call. X509_add_ext stores a copy, which is why ext is still
// freed here; -1 appends.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

EVP_PKEY* newKey() {
    return EVP_EC_gen("P-256");
}

bool prepareCert(X509* cert, const std::string& serialHex, int days, X509_NAME* subject,
                 EVP_PKEY* key, time_t notBefore, time_t notAfter) {
    BIGNUM* raw = nullptr;
    // A null raw makes BN_hex2bn allocate the number. It returns 0 for empty text, so the empty
    // result of a failed randomSerialHex stops here.
    if (!BN_hex2bn(&raw, serialHex.c_str()))
        return false;
    Owned<BIGNUM> bn(raw);
    // Backdated an hour so that a clock a little behind still accepts a fresh key.
    const bool from = notBefore ? ASN1_TIME_set(X509_getm_notBefore(cert), notBefore) != nullptr
                                : X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr;
    // days counts from the present moment, not from notBefore: a given start with no given end
    // still expires days from now.
    const bool to = notAfter
                        ? ASN1_TIME_set(X509_getm_notAfter(cert), notAfter) != nullptr
                        : X509_time_adj_ex(X509_getm_notAfter(cert), days, 0, nullptr) != nullptr;
    return X509_set_version(cert, X509_VERSION_3) &&
           BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) && from && to &&
           X509_set_subject_name(cert, subject) && X509_set_pubkey(cert, key);
}

std::string randomSerialHex() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return std::string();
    // The two masks fix the top byte between 0x10 and 0x7F: 0x83 becomes 0x03, then 0x13. The text
    // is therefore exactly 32 digits, within validSerial's limit.
    bytes[0] &= 0x7F; // positive
    bytes[0] |= 0x10; // no leading zero
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool validSerial(const std::string& hex) {
    // 38 digits are 19 bytes; even if the top bit is set and DER adds a zero byte to keep the
    // number positive, it stays within the 20 octets X.509 allows.
    if (hex.empty() || hex.size() > 38)
        return false;
    bool nonZero = false;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        nonZero = nonZero || c != '0';
    }
    return nonZero;
}

std::string canonicalSerial(const std::string& hex) {
    BIGNUM* raw = nullptr;
    // Leading zero bytes vanish and an odd digit count is padded: "00ab" becomes "AB" and "abc"
    // becomes "0ABC". Text that validSerial refuses gives an empty string.
    if (!validSerial(hex) || !BN_hex2bn(&raw, hex.c_str()))
        return std::string();
    Owned<BIGNUM> bn(raw);
    char* text = BN_bn2hex(bn.get());
    std::string out = text ? text : "";
    OPENSSL_free(text);
    return out;
}

bool loadCa(const std::string& dir, Owned<X509>& cert, Owned<EVP_PKEY>& key) {
    Owned<BIO> cb(BIO_new_file((dir + "/ca.pem").c_str(), "r"));
    Owned<BIO> kb(BIO_new_file((dir + "/ca-key.pem").c_str(), "r"));
    if (!cb || !kb)
        return false;
    cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    return cert && key;
}

// Separators are stripped before the length is examined, and out is written only on success. For
// example, "2024-05-01T10:30" shrinks to 202405011030, gains "00" for the seconds and is parsed as
// 20240501103000Z. Twelve digits given without a hyphen are left alone, because they already mean
// a two-digit year with seconds.
bool parseTime(const std::string& text, time_t& out) {
    std::string compact;
    for (char c : text) {
        if (c != '-' && c != ':' && c != 'T' && c != ' ')
            compact += c;
    }
    if (!compact.empty() && compact.back() == 'Z')
        compact.pop_back();
    // A date alone is its midnight; a time without seconds is its whole minute.
    if (compact.size() == 8)
        compact += "000000";
    else if (compact.size() == 12 && text.find('-') != std::string::npos)
        compact += "00";
    compact += 'Z';
    Owned<ASN1_STRING> t(ASN1_TIME_new());
    struct tm tm {};
    if (!t || !ASN1_TIME_set_string_X509(t.get(), compact.c_str()) ||
        !ASN1_TIME_to_tm(t.get(), &tm))
        return false;
    out = quill::fromUtcCalendar(tm);
    return true;
}

std::string addStatusPointers(X509* cert, X509* issuer, const std::string& ocspUrl,
                              const std::string& crlUrl) {
    // Both addresses are checked before either is added, so a malformed one leaves the certificate
    // unchanged. Call this before signing, since the signature covers the extensions.
    for (const std::string* url : {&ocspUrl, &crlUrl}) {
        if (!url->empty() && !plainUrl(*url))
            return "an address must be an http:// or https:// URL without spaces or commas: " +
                   *url;
    }
    if (!ocspUrl.empty() && !addExtension(cert, issuer, NID_info_access, "OCSP;URI:" + ocspUrl))
        return opensslError("cannot add the OCSP address");
    if (!crlUrl.empty() &&
        !addExtension(cert, issuer, NID_crl_distribution_points, "URI:" + crlUrl))
        return opensslError("cannot add the CRL distribution point");
    return std::string();
}

} // namespace keytool::build
