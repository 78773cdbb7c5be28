/*
 * Assembles a CMS SignedData with one signer directly from DER pieces. A SignerTemplate encodes
 * the parts that depend only on the certificate once, and holds either a prepared EC signing
 * context or a RawSigner. Its sign method hashes the content, builds and signs the attributes,
 * works out the enclosing lengths from the inside outwards and then writes everything from the
 * outside inwards. The signing context is reused from call to call, so calls on one template must
 * not overlap.
 */
#include "cmsbuild.h"

#include "CalendarTime.h"
#include "der.h"
#include "errors.h"

#include <algorithm>
#include <array>
#include <climits>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace eusign {
namespace {

using namespace der;
using quill::openssl::derOf;

// Object identifiers, whole TLVs.
constexpr uint8_t kOidSha256[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr uint8_t kOidEcdsaSha256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02};
constexpr uint8_t kOidData[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
constexpr uint8_t kOidSignedData[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                      0xf7, 0x0d, 0x01, 0x07, 0x02};
constexpr uint8_t kOidContentType[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                       0xf7, 0x0d, 0x01, 0x09, 0x03};
constexpr uint8_t kOidMessageDigest[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                         0xf7, 0x0d, 0x01, 0x09, 0x04};
constexpr uint8_t kOidSigningTime[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                       0xf7, 0x0d, 0x01, 0x09, 0x05};
constexpr uint8_t kOidSigningCertV2[] = {0x06, 0x0b, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                         0x0d, 0x01, 0x09, 0x10, 0x02, 0x2f};
// Used for both SignedData and SignerInfo. CMS asks for version 1 when the signer is named by
// issuer and serial number and the content type is plain data; changing either choice means
// revisiting this value.
constexpr uint8_t kVersion1[] = {0x02, 0x01, 0x01};

// A failed fetch is remembered as well: later calls get the same null, which is why the users of
// this function test for it.
const EVP_MD* sha256() {
    // Fetched once: a fetch per call would look the algorithm up under the provider locks.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

// UTCTime through 2049, GeneralizedTime after, as RFC 5652 asks of signing time.
Bytes timeOf(time_t when) {
    struct tm tm {};
    quill::utcCalendar(when, tm);
    const int year = tm.tm_year + 1900;
    char text[32];
    // A two-digit year is read as 1950 to 1999 for 50 to 99 and as 2000 to 2049 for 00 to 49. So 5
    // March 2049, 07:08:09 becomes "490305070809Z", and the same moment a year later
    // "20500305070809Z".
    const bool utc = year >= 1950 && year < 2050;
    const int n = utc ? std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100,
                                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec)
                      : std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year,
                                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    const Piece value(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(n));
    return tlv(utc ? kUtcTime : kGeneralizedTime, {value});
}

} // namespace

bool digestOf(const uint8_t* data, size_t length, std::array<uint8_t, 32>& out) {
    unsigned int n = 0;
    return sha256() && EVP_Digest(data, length, out.data(), &n, sha256(), nullptr) == 1 &&
           n == out.size();
}

// The identifier holds the OID alone, since ECDSA with SHA-256 takes no parameters, not even a
// NULL. It is built on first use and shared by reference.
const std::vector<uint8_t>& ecdsaSha256Algorithm() {
    static const Bytes algorithm = tlv(kSequence, {kOidEcdsaSha256});
    return algorithm;
}

// Unlike the ECDSA identifier, this one carries an explicit NULL parameter. If OpenSSL fails
// during the first call, the result is empty and stays so for the life of the process.
const std::vector<uint8_t>& rsaEncryptionAlgorithm() {
    static const Bytes algorithm = [] {
        Bytes der;
        const quill::openssl::Owned<X509_ALGOR> alg(X509_ALGOR_new());
        if (alg &&
            X509_ALGOR_set0(alg.get(), OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr) == 1)
            derOf(alg.get(), i2d_X509_ALGOR, der);
        return der;
    }();
    return algorithm;
}

// Fills the three members that sign copies into each signature. Issuer and serial are encoded once
// and used twice, so the signer identifier and the signing-certificate attribute name the same
// certificate byte for byte.
bool SignerTemplate::encodeCertificate(X509* cert) {
    Bytes issuer, serial;
    if (!derOf(cert, i2d_X509, certificate_) ||
        !derOf(X509_get_issuer_name(cert), i2d_X509_NAME, issuer) ||
        !derOf(X509_get0_serialNumber(cert), i2d_ASN1_INTEGER, serial)) {
        ERR_clear_error();
        return false;
    }
    signerId_ = tlv(kSequence, {issuer, serial});

    // SigningCertificateV2 { certs SEQUENCE OF ESSCertIDv2 { certHash, issuerSerial } }; the
    // hash algorithm is SHA-256, the default, and so left out.
    std::array<uint8_t, 32> certHash;
    if (!digestOf(certificate_.data(), certificate_.size(), certHash))
        return false;
    // directoryName is choice [4] of GeneralName and is tagged explicitly because Name is itself a
    // CHOICE, so the issuer's whole SEQUENCE goes inside the tag.
    const Bytes generalNames = tlv(kSequence, {tlv(kContext4, {issuer})});
    const Bytes certId =
        tlv(kSequence, {tlv(kOctetString, {certHash}), tlv(kSequence, {generalNames, serial})});
    // From the outside in: the attribute, its SET of values, the SigningCertificateV2, its list of
    // certs, and the single ESSCertIDv2.
    signingCertAttr_ = tlv(
        kSequence, {kOidSigningCertV2, tlv(kSet, {tlv(kSequence, {tlv(kSequence, {certId})})})});
    return true;
}

// Null means that this key cannot use a template, for instance because it is not an EC key;
// signWithHeldKey then signs through signCms.
std::unique_ptr<SignerTemplate> SignerTemplate::forKey(const KeyMaterial& km) {
    if (!km.key || !km.cert || EVP_PKEY_get_base_id(km.key) != EVP_PKEY_EC || !sha256())
        return nullptr;
    std::unique_ptr<SignerTemplate> t(new SignerTemplate);
    if (!t->encodeCertificate(km.cert))
        return nullptr;
    t->signing_.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, km.key, nullptr));
    // Initialised once, since EVP_PKEY_sign may be repeated on the same context. Setting the
    // digest tells it to expect a 32-byte SHA-256 value, not a message.
    if (!t->signing_ || EVP_PKEY_sign_init(t->signing_.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(t->signing_.get(), sha256()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return t;
}

// Ownership of `raw` passes in even when null is returned. No EVP context is made here: a set raw_
// is what steers sign to the other branch.
std::unique_ptr<SignerTemplate> SignerTemplate::forRawSigner(X509* cert,
                                                             std::unique_ptr<RawSigner> raw) {
    if (!cert || !raw || !sha256())
        return nullptr;
    std::unique_ptr<SignerTemplate> t(new SignerTemplate);
    if (!t->encodeCertificate(cert))
        return nullptr;
    t->raw_ = std::move(raw);
    return t;
}

// `der` is replaced only after the last step that can return an error, so a failure leaves it as
// it was. `data` must not point into it, because it is cleared before the content is copied.
uint32_t SignerTemplate::sign(const uint8_t* data, size_t length, bool detached, bool withCert,
                              time_t signingTime, std::vector<uint8_t>& der) const {
    if (length > static_cast<size_t>(INT_MAX))
        return kSignTooLarge;
    static const uint8_t kNothing = 0;
    // Empty content may come with a null pointer; the static byte gives the digest a valid address
    // to read zero bytes from.
    const Piece content(length ? data : &kNothing, length);
    std::array<uint8_t, 32> digest;
    if (!digestOf(content.data(), content.size(), digest))
        return kSignFailed;

    // The signed attributes, a DER SET OF: in the order of their encodings.
    std::array<Bytes, 4> attrs = {
        tlv(kSequence, {kOidContentType, tlv(kSet, {kOidData})}),
        tlv(kSequence, {kOidSigningTime, tlv(kSet, {timeOf(signingTime)})}),
        tlv(kSequence, {kOidMessageDigest, tlv(kSet, {tlv(kOctetString, {digest})})}),
        signingCertAttr_};
    // A verifier hashes the attributes as a DER SET OF, so another order could give another
    // digest. All four begin with the SEQUENCE tag, so the length byte decides: with a UTCTime,
    // content type has 24 bytes, signing time 28 and message digest 47, and the longer certificate
    // attribute comes last.
    std::sort(attrs.begin(), attrs.end());
    // What is signed is the attributes as a SET; what is carried is the same under [0].
    Bytes signedAttrs = tlv(kSet, {attrs[0], attrs[1], attrs[2], attrs[3]});
    // Room for the EC branch, where signatureLength is the capacity going in and the size used
    // coming out. On P-521 a signature takes at most 139 bytes: two integers of 68 and a 3-byte
    // header.
    Bytes signature(160);
    size_t signatureLength = signature.size();
    if (raw_) {
        // The raw signer receives the whole encoded SET, not its digest, and may resize the
        // buffer, so the length is read again afterwards.
        if (const uint32_t rc = raw_->sign(signedAttrs, signature); rc != kOk)
            return rc;
        signatureLength = signature.size();
    } else {
        std::array<uint8_t, 32> attrsDigest;
        if (!digestOf(signedAttrs.data(), signedAttrs.size(), attrsDigest))
            return kSignFailed;
        if (EVP_PKEY_sign(signing_.get(), signature.data(), &signatureLength, attrsDigest.data(),
                          attrsDigest.size()) != 1) {
            ERR_clear_error();
            return kSignFailed;
        }
    }
    // This has to follow both signing branches, which cover the SET tag. Both tags are one byte,
    // so the length and body after it stay valid.
    signedAttrs[0] = kContext0;

    const Bytes sha256AlgId = tlv(kSequence, {kOidSha256});
    const Bytes signerInfos = tlv(
        kSet, {tlv(kSequence, {kVersion1, signerId_, sha256AlgId, signedAttrs,
                               raw_ ? raw_->algorithm() : ecdsaSha256Algorithm(),
                               tlv(kOctetString, {Piece(signature.data(), signatureLength)})})});
    // Without the certificate this is an empty buffer: it adds nothing to the length and nothing
    // to the output, and the optional field is simply absent.
    const Bytes certificates = withCert ? tlv(kContext0, {certificate_}) : Bytes();
    const Bytes digestAlgorithms = tlv(kSet, {sha256AlgId});

    // The content may be large: its enclosing headers are worked out from the lengths, and
    // the content is copied once, into its place.
    const Bytes contentHeader = detached ? Bytes() : header(kOctetString, content.size());
    const Bytes explicitHeader =
        detached ? Bytes() : header(kContext0, contentHeader.size() + content.size());
    // For 5 bytes of attached content the OCTET STRING header takes 2 bytes, the [0] header 2 and
    // the OID 11, which makes 20. Detached, only the OID's 11 remain, and the absent content tells
    // a verifier to bring its own.
    const size_t encapsulatedLength = sizeof kOidData + explicitHeader.size() +
                                      contentHeader.size() + (detached ? 0 : content.size());
    const Bytes encapsulatedHeader = header(kSequence, encapsulatedLength);
    const size_t signedDataLength = sizeof kVersion1 + digestAlgorithms.size() +
                                    encapsulatedHeader.size() + encapsulatedLength +
                                    certificates.size() + signerInfos.size();
    const Bytes signedDataHeader = header(kSequence, signedDataLength);
    const Bytes wrapperHeader = header(kContext0, signedDataHeader.size() + signedDataLength);
    const size_t outerLength =
        sizeof kOidSignedData + wrapperHeader.size() + signedDataHeader.size() + signedDataLength;

    der.clear();
    // The outer header is not in outerLength. It takes at most 6 bytes for lengths below 4 GiB, so
    // the 8 spare bytes keep the inserts from reallocating.
    der.reserve(outerLength + 8);
    const auto put = [&der](Piece p) { der.insert(der.end(), p.begin(), p.end()); };
    put(header(kSequence, outerLength));
    // The order must match the one in which the lengths were summed, or the headers would no
    // longer describe what follows them. The pieces are views, so the named buffers have to
    // outlive the loop.
    for (Piece p : {Piece(kOidSignedData), Piece(wrapperHeader), Piece(signedDataHeader),
                    Piece(kVersion1), Piece(digestAlgorithms), Piece(encapsulatedHeader),
                    Piece(kOidData), Piece(explicitHeader), Piece(contentHeader)})
        put(p);
    if (!detached)
        put(content);
    put(certificates);
    put(signerInfos);
    return kOk;
}

} // namespace eusign
