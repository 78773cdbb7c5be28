// Long-term signatures (ETSI EN 319 122-1 B-LT): beside its time-stamp, a signature carries
// the signer's chain in SignedData.certificates and the status values that said "good" at
// signing time in SignedData.crls: revocation lists as themselves, OCSP responses as
// OtherRevocationInfoFormat id-ri-ocsp-response (RFC 5940). A verifier then needs no network:
// it checks the token, and the chain and its status at the token's time from those values.
#pragma once

#include "OpenSslOwned.h"

#include <cstdint>
#include <ctime>
#include <vector>

#include <openssl/cms.h>
#include <openssl/ocsp.h>
#include <openssl/x509_vfy.h>

namespace eusign {

// Adds to the time-stamped signature der, by the held key's certificate signer with its
// chain, the chain up to the trusted certificate, the signer's OCSP response (the kept good
// one, else asked for now) and the current revocation lists of the chain's centres in store.
// kOk with der replaced; kSignerUntrusted without a chain to a trusted certificate;
// kCertRevoked or kStatusUnavailable (with the reason) when no value says "good".
uint32_t addLongTermValues(std::vector<uint8_t>& der, X509* signer, STACK_OF(X509) * heldChain,
                           X509_STORE* store);

// The status values a signature carries, read once per verification.
class LongTermValues {
public:
    // der is the signature cms was read from; carried its certificates.
    LongTermValues(const std::vector<uint8_t>& der, CMS_ContentInfo* cms, STACK_OF(X509) * carried,
                   X509_STORE* store);
    LongTermValues(const LongTermValues&) = delete;
    LongTermValues& operator=(const LongTermValues&) = delete;
    ~LongTermValues();

    // Whether the signature carries any status value: it is then judged by them alone.
    bool present() const { return present_; }

    // The status of chain's certificates (the signer's chain as checked at `at`, a good
    // token's time) from the carried values: kOk; kCertRevoked (the date as detail) when revoked
    // before `at`; kStatusUnavailable when a value was altered, is unsigned or does not cover `at`,
    // or spoke false when no value speaks of the signer (its status is then asked as for any
    // signature).
    uint32_t statusAt(STACK_OF(X509) * chain, time_t at, bool& spoke) const;

private:
    struct Ocsp {
        quill::openssl::Owned<OCSP_BASICRESP> basic;
        quill::openssl::Owned<X509> responder; // whose signature the answer carries
    };
    // What the answers, or else the lists, say of cert; told whether any spoke of it.
    uint32_t fromOcsp(X509* cert, X509* issuer, time_t at, bool& told) const;
    uint32_t fromLists(X509* cert, X509* issuer, time_t at, bool& told) const;

    bool present_ = false;
    bool damaged_ = false; // a value that cannot be read or whose signature fails
    std::vector<Ocsp> ocsp_;
    STACK_OF(X509_CRL) * crls_ = nullptr;
};

} // namespace eusign
