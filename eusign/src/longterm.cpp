/*
 * Puts the certificates and status values that a later check needs into a signature, and judges a
 * certificate chain at a past time by the values a signature carries. On the adding side the
 * chain, an OCSP answer and revocation lists are gathered as DER and spliced in by rebuilding the
 * outer structure. On the checking side the constructor parses the values and tests their
 * signatures once, and statusAt then goes up the chain, asking the OCSP answers first and the
 * lists only when no answer speaks. A damaged value is remembered in the object and fails each
 * later statusAt call.
 */
#include "longterm.h"

#include "der.h"
#include "errors.h"
#include "status.h"
#include "trust.h"

#include <algorithm>
#include <string>

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

namespace eusign {
namespace {

using namespace der;
using quill::openssl::derOf;
using quill::openssl::Owned;

// id-ri-ocsp-response (RFC 5940), 1.3.6.1.5.5.7.16.2, the whole TLV.
constexpr uint8_t kOidRiOcspResponse[] = {0x06, 0x08, 0x2b, 0x06, 0x01,
                                          0x05, 0x05, 0x07, 0x10, 0x02};
// Allowed difference between clocks: it stretches both ends of a list's period and the end of an
// OCSP answer's period when a past time is judged.
constexpr time_t kClockSkew = 5 * 60;
// How long an OCSP answer without nextUpdate speaks for, as the kept answers are held.
constexpr time_t kWithoutNextUpdate = 10 * 60;

// The fields of a ContentInfo's SignedData, each a whole element: version, digest
// algorithms, encapsulated content, [0] certificates and [1] crls when present, signer infos.
struct SignedDataFields {
    Piece contentType;
    std::vector<Element> fields;
};

// Expects a SEQUENCE of the content type and a [0] wrapper around the SignedData SEQUENCE. Four
// fields are the least, as version, digest algorithms, content and signer infos are mandatory; the
// last must be the SET of signer infos, since insertValues places the new fields just before it.
bool readSignedData(Piece der, SignedDataFields& out) {
    Element info, signedData;
    std::vector<Element> parts;
    if (!readElement(der, info) || info.tag != kSequence || !readElements(info.value, parts) ||
        parts.size() != 2 || parts[1].tag != kContext0 ||
        !readElement(parts[1].value, signedData) || signedData.tag != kSequence ||
        !readElements(signedData.value, out.fields) || out.fields.size() < 4 ||
        out.fields.back().tag != kSet)
        return false;
    out.contentType = parts[0].whole;
    return true;
}

// The elements of the [tag] field, if there is one.
std::vector<Bytes> elementsOf(const SignedDataFields& sd, uint8_t tag) {
    std::vector<Bytes> out;
    std::vector<Element> elements;
    for (const Element& f : sd.fields) {
        if (f.tag == tag && readElements(f.value, elements)) {
            for (const Element& e : elements)
                out.emplace_back(e.whole.begin(), e.whole.end());
        }
    }
    return out;
}

// Compares whole encodings, so the same certificate or list given twice is written once, at its
// first place.
void addOnce(std::vector<Bytes>& to, Bytes value) {
    if (std::find(to.begin(), to.end(), value) == to.end())
        to.push_back(std::move(value));
}

// [tag] IMPLICIT SET OF: the SET's encoding under the context tag.
Bytes implicitSet(uint8_t tag, std::vector<Bytes> elements) {
    Bytes out = setOf(std::move(elements));
    // Only the tag byte differs between the two forms; the length and the contents stay as they
    // are.
    out[0] = tag;
    return out;
}

// der with its certificates and crls fields holding theirs and these.
bool insertValues(std::vector<uint8_t>& der, std::vector<Bytes> certs, std::vector<Bytes> crls) {
    // The signer's signature does not cover these two fields, so they can be replaced without
    // breaking it. der is changed only by the swap at the end, and a structure that cannot be read
    // leaves it untouched.
    SignedDataFields sd;
    if (!readSignedData(der, sd))
        return false;
    for (Bytes& c : elementsOf(sd, kContext0))
        addOnce(certs, std::move(c));
    for (Bytes& c : elementsOf(sd, kContext1))
        addOnce(crls, std::move(c));
    const Bytes certsField = implicitSet(kContext0, std::move(certs));
    const Bytes crlsField = implicitSet(kContext1, std::move(crls));
    std::vector<Piece> pieces;
    // The old certificates and crls fields are dropped, as their elements were merged above. The
    // new ones go in before the signer infos in the order SignedData prescribes: [0], then [1].
    for (const Element& f : sd.fields) {
        if (f.tag == kContext0 || f.tag == kContext1)
            continue;
        if (&f == &sd.fields.back()) {
            pieces.push_back(certsField);
            pieces.push_back(crlsField);
        }
        pieces.push_back(f.whole);
    }
    // DER puts the length before the contents, so the headers are built from the inside out. With
    // 300 bytes of fields and an 11-byte content type, the SignedData header takes 4 bytes, the
    // wrapper covers 304 and takes 4 more, and the outer SEQUENCE covers 11 + 4 + 4 + 300 = 319.
    size_t signedDataLength = 0;
    for (Piece p : pieces)
        signedDataLength += p.size();
    const Bytes signedDataHeader = header(kSequence, signedDataLength);
    const Bytes wrapperHeader = header(kContext0, signedDataHeader.size() + signedDataLength);
    const Bytes infoHeader = header(kSequence, sd.contentType.size() + wrapperHeader.size() +
                                                   signedDataHeader.size() + signedDataLength);
    Bytes out;
    out.reserve(infoHeader.size() + sd.contentType.size() + wrapperHeader.size() +
                signedDataHeader.size() + signedDataLength);
    for (Piece p :
         {Piece(infoHeader), sd.contentType, Piece(wrapperHeader), Piece(signedDataHeader)})
        out.insert(out.end(), p.begin(), p.end());
    for (Piece p : pieces)
        out.insert(out.end(), p.begin(), p.end());
    der.swap(out);
    return true;
}

// Drops what OpenSSL has queued, so that a later call does not report an error already dealt with
// here, and keeps the reason as the detail of the code returned.
uint32_t unavailable(const std::string& why) {
    ERR_clear_error();
    setErrorDetail(kStatusUnavailable, why);
    return kStatusUnavailable;
}

uint32_t revoked(time_t when) {
    setErrorDetail(kCertRevoked, utcDateTimeText(when));
    return kCertRevoked;
}

// Owns the stack and its certificates for a scope; a null stack is allowed.
struct ChainHolder {
    STACK_OF(X509) * sk;
    ~ChainHolder() { sk_X509_pop_free(sk, X509_free); }
};

// The store's lists issued by centre, signed by it and current now, DER.
void currentListsOf(X509* centre, X509_STORE* store, std::vector<Bytes>& out, bool& any) {
    Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    if (!ctx || !X509_STORE_CTX_init(ctx.get(), store, centre, nullptr))
        return;
    // The lookup goes by the issuer's name alone, so a list made with another key under the same
    // name can come back; the check against the centre's key below drops it.
    STACK_OF(X509_CRL)* crls = X509_STORE_CTX_get1_crls(ctx.get(), X509_get_subject_name(centre));
    const time_t now = std::time(nullptr);
    for (int i = 0; i < sk_X509_CRL_num(crls); ++i) {
        X509_CRL* crl = sk_X509_CRL_value(crls, i);
        time_t last = 0, next = 0;
        Bytes bytes;
        if (X509_CRL_verify(crl, X509_get0_pubkey(centre)) == 1 &&
            timeOf(X509_CRL_get0_lastUpdate(crl), last) && last <= now + kClockSkew &&
            timeOf(X509_CRL_get0_nextUpdate(crl), next) && next > now &&
            derOf(crl, i2d_X509_CRL, bytes)) {
            addOnce(out, std::move(bytes));
            // Set also when the list was in out already: it tells that the centre has a current
            // list, not that one was added.
            any = true;
        }
    }
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
    ERR_clear_error();
}

bool validAt(X509* cert, time_t at) {
    time_t from = 0, until = 0;
    return timeOf(X509_get0_notBefore(cert), from) && timeOf(X509_get0_notAfter(cert), until) &&
           from <= at && at <= until;
}

// Whether responder may speak of the certificates issuer issued: the issuer itself, or a
// certificate it issued for OCSP signing, valid at `at`.
bool authorised(X509* responder, X509* issuer, time_t at) {
    if (X509_cmp(responder, issuer) == 0)
        return true;
    // X509_check_issued compares names and identifiers but not the signature, hence the separate
    // X509_verify.
    const bool delegated = X509_check_issued(issuer, responder) == X509_V_OK &&
                           (X509_get_extended_key_usage(responder) & XKU_OCSP_SIGN) &&
                           X509_verify(responder, X509_get0_pubkey(issuer)) == 1 &&
                           validAt(responder, at);
    ERR_clear_error();
    return delegated;
}

} // namespace

uint32_t addLongTermValues(std::vector<uint8_t>& der, X509* signer, STACK_OF(X509) * heldChain,
                           X509_STORE* store) {
    ChainHolder chain{trustedChain(signer, store, heldChain, 0)};
    if (!chain.sk)
        return kSignerUntrusted;
    // A kept answer spares a request. After a fresh check the kept answer is read again, and it
    // may still be missing with kOk returned; then a list must speak for the signer.
    std::vector<uint8_t> ocsp = keptGoodResponse(signer);
    if (ocsp.empty()) {
        if (const uint32_t rc = checkCertStatus(signer, store, heldChain); rc != kOk)
            return rc;
        ocsp = keptGoodResponse(signer);
    }
    std::vector<Bytes> certs, crls;
    bool signerListed = false;
    for (int i = 0; i < sk_X509_num(chain.sk); ++i) {
        X509* cert = sk_X509_value(chain.sk, i);
        Bytes bytes;
        if (!derOf(cert, i2d_X509, bytes))
            return kSignFailed;
        certs.push_back(std::move(bytes));
        bool listed = false;
        // Index 0 is the signer, which issues no lists here. In a chain of signer, centre and
        // root, the lists of the centre and of the root are collected.
        if (i > 0)
            currentListsOf(cert, store, crls, listed);
        // Only the lists of the signer's own issuer, at index 1, can stand in for an OCSP answer.
        // A missing list of a higher centre does not stop the signing.
        if (i == 1)
            signerListed = listed;
    }
    if (ocsp.empty() && !signerListed)
        return unavailable("для долгосрочной подписи (Level=LT) нужен ответ службы OCSP или "
                           "действующий список отозванных сертификатов");
    if (!ocsp.empty())
        crls.push_back(tlv(kContext1, {kOidRiOcspResponse, ocsp}));
    // der is first touched here, so each failure above leaves the signature as it was.
    return insertValues(der, std::move(certs), std::move(crls)) ? kOk : kSignFailed;
}

// Sorts the carried values into lists and OCSP answers. A value that fails its check sets damaged_
// and does not stop the reading, since a constructor has no code to return; statusAt reports it.
LongTermValues::LongTermValues(const std::vector<uint8_t>& der, CMS_ContentInfo* cms,
                               STACK_OF(X509) * carried, X509_STORE* store) {
    crls_ = CMS_get1_crls(cms);
    present_ = sk_X509_CRL_num(crls_) > 0;
    // OpenSSL hands out the lists alone; the other formats are read here.
    SignedDataFields sd;
    std::vector<Bytes> values;
    if (readSignedData(der, sd))
        values = elementsOf(sd, kContext1);
    for (const Bytes& value : values) {
        Element other;
        std::vector<Element> parts;
        // A revocation list begins with a SEQUENCE tag; only the other formats stand under [1].
        if (value[0] != kContext1)
            continue; // a list
        // Set before the format is known, so a value in an unknown format counts as present too.
        present_ = true;
        if (!readElement(value, other) || !readElements(other.value, parts) || parts.size() != 2 ||
            !std::equal(parts[0].whole.begin(), parts[0].whole.end(),
                        std::begin(kOidRiOcspResponse), std::end(kOidRiOcspResponse)))
            continue; // a format of no concern here
        const unsigned char* p = parts[1].whole.data();
        Owned<OCSP_RESPONSE> response(d2i_OCSP_RESPONSE(nullptr, &p, long(parts[1].whole.size())));
        Ocsp ocsp;
        if (response && OCSP_response_status(response.get()) == OCSP_RESPONSE_STATUS_SUCCESSFUL)
            ocsp.basic.reset(OCSP_response_get1_basic(response.get()));
        // OCSP_resp_get0_signer lends its certificate, while the Ocsp entry frees the one it
        // holds. The reference is therefore taken last, once nothing else can fail and leak it.
        X509* responder = nullptr;
        // The signature only: who may sign, and when, is judged against the chain's time.
        if (!ocsp.basic || OCSP_resp_get0_signer(ocsp.basic.get(), &responder, carried) != 1 ||
            OCSP_basic_verify(ocsp.basic.get(), carried, store, OCSP_NOVERIFY) != 1 ||
            !X509_up_ref(responder)) {
            damaged_ = true;
            continue;
        }
        ocsp.responder.reset(responder);
        ocsp_.push_back(std::move(ocsp));
    }
    // A list whose issuer the signature carries must be signed by it.
    for (int i = 0; i < sk_X509_CRL_num(crls_); ++i) {
        X509_CRL* crl = sk_X509_CRL_value(crls_, i);
        X509* issuer = X509_find_by_subject(carried, X509_CRL_get_issuer(crl));
        if (issuer && X509_CRL_verify(crl, X509_get0_pubkey(issuer)) != 1)
            damaged_ = true;
    }
    ERR_clear_error();
}

LongTermValues::~LongTermValues() {
    sk_X509_CRL_pop_free(crls_, X509_CRL_free);
}

// The first answer that names cert decides, and later ones are not read. spoke is only ever set to
// true, so the caller must pass it as false; kOk with spoke still false means that no answer names
// the certificate.
uint32_t LongTermValues::fromOcsp(X509* cert, X509* issuer, time_t at, bool& spoke) const {
    Owned<OCSP_CERTID> id(OCSP_cert_to_id(EVP_sha1(), cert, issuer));
    for (const Ocsp& o : ocsp_) {
        int status = -1, reason = -1;
        ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
        if (!id || OCSP_resp_find_status(o.basic.get(), id.get(), &status, &reason, &revokedAt,
                                         &thisUpdate, &nextUpdate) != 1)
            continue;
        spoke = true;
        if (!authorised(o.responder.get(), issuer, at))
            return unavailable("ответ службы OCSP в подписи дан не центром сертификации");
        time_t from = 0, until = 0, when = 0;
        if (!timeOf(thisUpdate, from))
            return unavailable("ответ службы OCSP в подписи не разобран");
        // An answer of 12:00 without nextUpdate holds until 12:10, and with the clock allowance it
        // serves a time up to 12:15.
        until = from + kWithoutNextUpdate;
        if (nextUpdate && !timeOf(nextUpdate, until))
            return unavailable("ответ службы OCSP в подписи не разобран");
        switch (status) {
        case V_OCSP_CERTSTATUS_GOOD:
            // An answer given after the token's time speaks for it too.
            if (at > until + kClockSkew)
                return unavailable("ответ службы OCSP в подписи устарел к моменту метки времени");
            return kOk;
        case V_OCSP_CERTSTATUS_REVOKED:
            if (!timeOf(revokedAt, when))
                return unavailable("ответ службы OCSP в подписи не разобран");
            // A revocation after the time asked about does not count: revoked at 12:20 is still
            // good at 12:15.
            return when <= at ? revoked(when) : kOk;
        default:
            return unavailable("служба OCSP не знает сертификат подписчика");
        }
    }
    ERR_clear_error();
    return kOk;
}

// Takes the first list of this issuer that covers the time; a list that does not cover it is
// skipped, as another may. Like fromOcsp, it needs spoke to be false on entry, because the ending
// tells "only outdated lists" from "no list" by it.
uint32_t LongTermValues::fromLists(X509* cert, X509* issuer, time_t at, bool& spoke) const {
    for (int i = 0; i < sk_X509_CRL_num(crls_); ++i) {
        X509_CRL* crl = sk_X509_CRL_value(crls_, i);
        if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0)
            continue;
        spoke = true;
        time_t last = 0, next = 0, when = 0;
        if (X509_CRL_verify(crl, X509_get0_pubkey(issuer)) != 1 ||
            !timeOf(X509_CRL_get0_lastUpdate(crl), last)) {
            ERR_clear_error();
            return unavailable("список отозванных сертификатов в подписи не прошел проверку");
        }
        // A list issued after the token's time, or current at it.
        const bool covers =
            last + kClockSkew >= at ||
            (timeOf(X509_CRL_get0_nextUpdate(crl), next) && at <= next + kClockSkew);
        if (!covers)
            continue;
        X509_REVOKED* entry = nullptr;
        // The call returns 2 for an entry that takes a certificate off the list, so comparing with
        // 1 leaves such an entry out.
        if (X509_CRL_get0_by_cert(crl, &entry, cert) == 1 &&
            timeOf(X509_REVOKED_get0_revocationDate(entry), when) && when <= at)
            return revoked(when);
        return kOk;
    }
    if (spoke)
        return unavailable("список отозванных сертификатов в подписи устарел к моменту метки "
                           "времени");
    return kOk;
}

// spoke has a meaning only with kOk and concerns the signer alone. A higher certificate that no
// value names passes without an error.
uint32_t LongTermValues::statusAt(STACK_OF(X509) * chain, time_t at, bool& spoke) const {
    spoke = false;
    if (damaged_)
        return unavailable("значение статуса в подписи изменено или не подписано");
    // Every certificate but the trusted one, each by what its issuer's values say.
    for (int i = 0; i + 1 < sk_X509_num(chain); ++i) {
        X509* cert = sk_X509_value(chain, i);
        X509* issuer = sk_X509_value(chain, i + 1);
        bool told = false;
        uint32_t rc = fromOcsp(cert, issuer, at, told);
        if (!told)
            rc = fromLists(cert, issuer, at, told);
        if (rc != kOk)
            return rc;
        if (i == 0)
            spoke = told;
    }
    return kOk;
}

} // namespace eusign
