// CMS SignedData (RFC 5652) signing and verification.
#pragma once

#include "certinfo.h"
#include "keystore.h"

#include <cstdint>
#include <ctime>
#include <vector>

namespace eusign {

// SHA-256, signed attributes content type, message digest, signing time and ESS
// signing-certificate-v2 (CAdES-BES). Returns an error code; der gets the DER form.
uint32_t signCms(const KeyMaterial& km, const uint8_t* data, size_t length, bool detached,
                 bool withCert, std::vector<uint8_t>& der);

struct VerifiedSignature {
    OwnerFields signer;
    bool hasSigningTime = false;
    time_t signingTime = 0;
    bool hasTimeStamp = false;
    std::vector<uint8_t> content; // the embedded content, when asked for
};

// detachedData null: the content must be embedded and is handed back. extraCerts are
// trusted as certification centres (the chain of the held key) and also offered as the
// signer's certificate when the signature carries none.
uint32_t verifyCms(const std::vector<uint8_t>& der, const std::vector<uint8_t>* detachedData,
                   X509* heldCert, STACK_OF(X509) * heldChain, VerifiedSignature& out);

} // namespace eusign
